#include "drives/PackedName.h"

#include "host/CodePage.h"

#include <algorithm>
#include <cstring>

namespace {

char FoldCase(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Matches(const DirEntry& entry, const char* pattern) noexcept {
    for (int i = 0; i < PackedNameLength; ++i) {
        if (pattern[i] != '?' && pattern[i] != entry.name[i])
            return false;
    }
    return true;
}

// Whether other matches the entry's 11 bytes without regard to ASCII case ('?' any byte
// when wildcard). With doubleByte, the trail byte of a double-byte character in the entry is
// part of that character, not a letter ('ツ' is 83 63, 'ハ' 83 6E): it must match exactly.
bool SameIgnoringCase(const char* entry, const char* other, bool wildcard,
                      bool doubleByte) noexcept {
    bool trail = false;
    for (int i = 0; i < PackedNameLength; ++i) {
        const bool folds = !trail;
        trail = doubleByte && !trail && host::IsLeadByte(static_cast<unsigned char>(entry[i]));
        if ((wildcard && other[i] == '?') || other[i] == entry[i])
            continue;
        if (!folds || FoldCase(other[i]) != FoldCase(entry[i]))
            return false;
    }
    return true;
}

// A pattern's match without regard to ASCII case, under the drive's code page.
auto MatchIgnoringCase(const DriveContext* context) noexcept {
    const bool doubleByte = context != nullptr && context->codepage != 0;
    return [doubleByte](const DirEntry& entry, const char* pattern) noexcept {
        return SameIgnoringCase(entry.name, pattern, true, doubleByte);
    };
}

bool Skipped(const DirEntry& entry, std::uint8_t skipHidden) noexcept {
    return skipHidden != 0 && (entry.Attribute() & faHidden) != 0;
}

// The entries a search may read: none without a cache, never more than it holds.
std::int32_t SearchableCount(const DriveContext* context) noexcept {
    if (context == nullptr || context->allocFailed != 0 || context->cache == nullptr)
        return 0;
    return std::clamp(context->count, 0, CacheCapacity);
}

// A name with '?' walks a listing: without regard to case it must take every entry in
// turn, since an exact match further on would pass over those before it.
bool IsPattern(const char* pattern) noexcept {
    return std::memchr(pattern, '?', PackedNameLength) != nullptr;
}

template <typename Match>
std::int32_t SearchForward(const DriveContext* context, std::int32_t start, const char* pattern,
                           std::uint8_t skipHidden, Match match) noexcept {
    const std::int32_t count = SearchableCount(context);
    for (std::int32_t i = start; i < count; ++i) {
        const DirEntry& entry = context->cache[static_cast<std::size_t>(i)];
        if (!Skipped(entry, skipHidden) && match(entry, pattern))
            return i;
    }
    return -1;
}

template <typename Match>
std::int32_t SearchBackward(const DriveContext* context, std::int32_t start, const char* pattern,
                            std::uint8_t skipHidden, Match match) noexcept {
    for (std::int32_t i = start; i >= 0; --i) {
        const DirEntry& entry = context->cache[static_cast<std::size_t>(i)];
        if (!Skipped(entry, skipHidden) && match(entry, pattern))
            return i;
    }
    return -1;
}

// The entry listed under exactly these 11 bytes ('?' is a byte like any other here), or,
// with ignoreCase on, the first one listed under them without regard to case; -1 for none.
std::int32_t FindListed(const DriveContext* context, const char* name) noexcept {
    const bool doubleByte = context != nullptr && context->codepage != 0;
    const std::int32_t count = SearchableCount(context);
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::memcmp(context->cache[static_cast<std::size_t>(i)].name, name, PackedNameLength) ==
            0)
            return i;
    }
    if (context == nullptr || context->Options().ignoreCase == 0)
        return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        if (SameIgnoringCase(context->cache[static_cast<std::size_t>(i)].name, name, false,
                             doubleByte))
            return i;
    }
    return -1;
}

// A file name from the line as the host names it: in UTF-8 when it is in the drive's code
// page, else its bytes as sent. Gives its length.
std::size_t HostFileName(const DriveContext* context, const char* fileName, std::size_t length,
                         char (&out)[HostNameCapacity]) noexcept {
    host::TNameConverter converter(context->codepage);
    const long converted = converter.ToHost({fileName, length}, out, sizeof out);
    if (converted >= 0)
        return static_cast<std::size_t>(converted);
    std::memcpy(out, fileName, length);
    out[length] = '\0';
    return length;
}

// The host file a listed entry leads to: the host name behind an alias, the host's own name
// of an entry listed as it packs (the code page may spell it otherwise), and for a name the
// packing cut (no aliases), what the listed name spells, in its UTF-8 form when it has one.
// Gives its length.
std::size_t ListedFile(const DriveContext* context, std::int32_t index,
                       char (&out)[HostNameCapacity]) noexcept {
    const THostName& host = context->hostNames[static_cast<std::size_t>(index)];
    char listedName[UnpackedNameCapacity];
    const std::size_t length =
        UnpackName(context->cache[static_cast<std::size_t>(index)].name, listedName);
    if (host.aliased || std::strcmp(host.line, listedName) == 0) {
        const std::size_t hostLength = std::strlen(host.text);
        std::memcpy(out, host.text, hostLength + 1);
        return hostLength;
    }
    return HostFileName(context, listedName, length, out);
}

// Whether fileName, the host file that sent spells, is the file of a listed entry whose
// listed name sent does not match as a pattern: then sent reaches that file by another name.
bool ReachesAnotherListedEntry(const DriveContext* context, const char* sent,
                               const char* fileName) noexcept {
    const auto ignoringCase = MatchIgnoringCase(context);
    const std::int32_t count = SearchableCount(context);
    for (std::int32_t i = 0; i < count; ++i) {
        char listedFile[HostNameCapacity];
        ListedFile(context, i, listedFile);
        if (std::strcmp(listedFile, fileName) != 0)
            continue;
        const DirEntry& entry = context->cache[static_cast<std::size_t>(i)];
        return context->Options().ignoreCase != 0 ? !ignoringCase(entry, sent)
                                                  : !Matches(entry, sent);
    }
    return false;
}

// A name that could step out of the drive's directory or cut the path short.
bool UnsafeName(const char* part, std::size_t length) noexcept {
    return std::memchr(part, '/', length) != nullptr || std::memchr(part, '\0', length) != nullptr;
}

const char* JoinPath(char* result, const DriveContext* context, const char* fileName,
                     std::size_t fileLength) noexcept {
    const std::size_t pathLength = strnlen(context->path, PathCapacity - 1);
    std::memcpy(result, context->path, pathLength);
    std::size_t length = pathLength;
    if (context->path[pathLength - 1] != '/')
        result[length++] = '/'; // "/" already ends in the separator
    std::memcpy(result + length, fileName, fileLength);
    result[length + fileLength] = '\0';
    return result;
}

} // namespace

std::int32_t FindForward(const DriveContext* context, std::int32_t start, const char* pattern,
                         std::uint8_t skipHidden) {
    // A negative start (a start word of 0x8000 or more) lies beyond every list, like any
    // start past the end.
    if (start < 0)
        return -1;
    const auto ignoringCase = MatchIgnoringCase(context);
    const bool ignoreCase = context != nullptr && context->Options().ignoreCase != 0;
    if (ignoreCase && IsPattern(pattern))
        return SearchForward(context, start, pattern, skipHidden, ignoringCase);
    const std::int32_t found = SearchForward(context, start, pattern, skipHidden, Matches);
    if (found >= 0 || !ignoreCase)
        return found;
    return SearchForward(context, start, pattern, skipHidden, ignoringCase);
}

std::int32_t FindBackward(const DriveContext* context, std::int32_t start, const char* pattern,
                          std::uint8_t skipHidden) {
    if (start >= SearchableCount(context))
        return -1;
    const auto ignoringCase = MatchIgnoringCase(context);
    const bool ignoreCase = context != nullptr && context->Options().ignoreCase != 0;
    if (ignoreCase && IsPattern(pattern))
        return SearchBackward(context, start, pattern, skipHidden, ignoringCase);
    const std::int32_t found = SearchBackward(context, start, pattern, skipHidden, Matches);
    if (found >= 0 || !ignoreCase)
        return found;
    return SearchBackward(context, start, pattern, skipHidden, ignoringCase);
}

std::int32_t FindListedEntry(const DriveContext* context, const char* name) {
    return FindListed(context, name);
}

const char* BuildHostPath(const DriveContext* context, const char* name, bool checkExists) {
    if (context == nullptr || name == nullptr || context->path[0] == '\0')
        return nullptr;
    char* result = context->hostPaths[checkExists ? 0 : 1];
    // A listed name leads to its own entry: the host file behind an alias, else the file
    // of the entry it lists (the name sent, or its twin in another case).
    const std::int32_t listed = FindListed(context, name);
    if (listed >= 0) {
        if (const char* hostName = GetAliasHostName(context, listed))
            return JoinPath(result, context, hostName, std::strlen(hostName));
        name = context->cache[static_cast<std::size_t>(listed)].name;
    }
    // The file's name as the path ends in it: a blank extension adds no dot.
    char fileName[UnpackedNameCapacity];
    const std::size_t fileLength = UnpackName(name, fileName);
    if (UnsafeName(fileName, fileLength))
        return nullptr;
    // "", "." and ".." (also a blank name with the extension ".") name the directory
    // itself or its parent, not a file in it.
    if (fileLength == 0 || std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0)
        return nullptr;
    if (listed >= 0) {
        char listedFile[HostNameCapacity];
        const std::size_t length = ListedFile(context, listed, listedFile);
        return JoinPath(result, context, listedFile, length);
    }
    // Not listed: the host's name of it is its code page's UTF-8, when it has one.
    char hostFile[HostNameCapacity];
    const std::size_t hostLength = HostFileName(context, fileName, fileLength, hostFile);
    // Not listed as it is: the check still takes a pattern's match (the path then holds
    // the '?' as sent). With aliases, such a name never reaches a file that is listed
    // under a name it does not match ('AB CD   TXT' is not AB.TXT, 'A.B     TXT' not
    // A.B.TXT); 'T2001 ??TXT' matches T2001.TXT's listed name, so it reaches it.
    if (checkExists && FindForward(context, 0, name, 0) < 0)
        return nullptr;
    if (context->Options().aliases != 0 && ReachesAnotherListedEntry(context, name, hostFile))
        return nullptr;
    return JoinPath(result, context, hostFile, hostLength);
}
