#include "drives/DriveContext.h"

#include "drives/PackedName.h"
#include "host/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

namespace {

// Diagnostic lines may go to a pipe or a log: each is flushed at once.
template <typename... Args> void PrintLine(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

bool HasCache(const DriveContext* context) noexcept {
    return context != nullptr && context->allocFailed == 0 && context->cache != nullptr &&
           context->hostNames != nullptr;
}

// A text from the line is shown in its code page's characters when it converts.
void PrintUnknownPath(const char* text, int codepage = host::CodepageBytes) {
    std::string shown;
    if (!host::LineTextForDisplay(codepage, text, shown))
        shown = text;
    PrintLine(" [ Unknown path ] '%s'\n", shown.c_str());
}

} // namespace

DriveContext::DriveContext(const TDriveSet& set_, std::int32_t index)
    : path{}, tree{}, count(0), driveIndex(index), allocFailed(0), set(&set_),
      printedAliases(index >= 0 && index < DriveCount ? std::make_unique<TPrintedAliases>()
                                                      : nullptr),
      hostPaths{} {
    cache.reset(new (std::nothrow) DirEntry[CacheCapacity]());
    hostNames.reset(new (std::nothrow) THostName[CacheCapacity]());
    if (cache == nullptr || hostNames == nullptr)
        allocFailed = 1;
}

DriveContext::DriveContext(TScratch, const DriveContext& like)
    // The drive's held tree, and its gone line left to the drive's own listing.
    : path{}, heldTree(TDriveTree::Quiet(like.heldTree)), count(0), driveIndex(-1), allocFailed(0),
      codepage(like.codepage), aliasMemory(like.aliasMemory), set(like.set), hostPaths{} {
    // Confined, the listing sees what the drive may reach, no less.
    std::memcpy(tree, like.tree, sizeof tree);
    cache.reset(new (std::nothrow) DirEntry[CacheCapacity]());
    hostNames.reset(new (std::nothrow) THostName[CacheCapacity]());
    if (cache == nullptr || hostNames == nullptr)
        allocFailed = 1;
}

DriveContext::~DriveContext() = default;

TCachedNames DriveContext::Names() const noexcept {
    if (!HasCache(this))
        return {nullptr, nullptr, 0, path, codepage};
    return {cache.get(), hostNames.get(), count, path, codepage};
}

TDriveSet::TDriveSet() {
    for (int i = 0; i < DriveCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        FDrives[at] = std::make_unique<DriveContext>(*this, i);
        FTable[at] = FDrives[at].get();
    }
}

TDriveSet::~TDriveSet() = default;

void TDriveSet::SetCodepage(std::int32_t codepage) {
    for (DriveContext* context : FTable)
        context->codepage = codepage;
}

void TDriveSet::SetReadOnlyLetters(const std::string& letters) {
    for (DriveContext* context : FTable) {
        const auto upper = static_cast<char>('A' + context->driveIndex);
        const auto lower = static_cast<char>('a' + context->driveIndex);
        context->readOnly =
            letters.find(upper) != std::string::npos || letters.find(lower) != std::string::npos;
    }
}

void TDriveSet::RememberAliases() {
    for (DriveContext* context : FTable)
        context->aliasMemory = &aliasMemory;
}

namespace {

// Whether the canonical directory path lies in tree: tree itself or below it. An empty
// tree holds nothing.
bool InTree(const char* tree, const std::string& path) {
    const std::size_t length = std::strlen(tree);
    if (length == 0 || path.compare(0, length, tree) != 0)
        return false;
    return path.size() == length || tree[length - 1] == '/' || path[length] == '/';
}

// Whether a confined drive's tree no longer sits at its path (see TDriveTree::Gone).
bool TreeGone(DriveContext* context) {
    return context->Options().confined &&
           context->heldTree.Gone(context->tree, static_cast<char>('A' + context->driveIndex));
}

// The held trees of the set's read-only drives: no drive changes anything inside them.
std::vector<host::THeldDirectory> ReadOnlyTrees(const TDriveSet& set) {
    std::vector<host::THeldDirectory> trees;
    for (const DriveContext* drive : set)
        if (drive->readOnly && drive->heldTree.Directory().Held())
            trees.push_back(drive->heldTree.Directory());
    return trees;
}

bool HostEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A component of an Initialize text as the pocket computer lists it: an exact host name
// stays; else the name the directory lists it under (an alias, its twin in another case,
// its code page's bytes) gives the host name behind it. A text that is no 8+3 name, or
// that nothing lists, stays as sent.
std::string ListedComponent(const DriveContext* context, const host::TOwnFiles& own,
                            const std::string& directory, const std::string& component) {
    if (component == "." || component == ".." || HostEntryExists(directory + "/" + component))
        return component;
    char packed[PackedNameLength + 1] = {};
    PackName(packed, component.c_str(), context->codepage != 0);
    char unpacked[UnpackedNameCapacity];
    UnpackName(packed, unpacked);
    // The directory as a drive on it would hold it: its aliases are remembered by that name.
    const std::optional<std::string> canonical = host::ResolveDirectory(directory.c_str(), ".");
    if (component == unpacked && canonical && canonical->size() < PathCapacity) {
        DriveContext listing{DriveContext::TScratch{}, *context};
        std::memcpy(listing.path, canonical->c_str(), canonical->size() + 1);
        RescanDrive(&listing, own); // numbered as the drive's own listing numbers them
        if (FindListedEntry(&listing, packed) >= 0) {
            const char* path = BuildHostPath(&listing, packed, true);
            const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
            if (slash != nullptr)
                return slash + 1;
        }
    }
    // Listed under no name: its host form in the code page, when it has one.
    host::TNameConverter converter(context->codepage);
    char host[HostNameCapacity];
    return converter.ToHost(component, host, sizeof host) >= 0 ? host : component;
}

// The directory text with each component replaced by the host name it is listed for,
// resolved against base (the drive's directory) as the text is.
std::string ListedPath(const DriveContext* context, const host::TOwnFiles& own, const char* base,
                       const char* text) {
    std::string directory = text[0] == '/' ? "/" : base;
    std::string result = text[0] == '/' ? "/" : "";
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, '/');
        if (end == nullptr)
            end = p + std::strlen(p);
        if (end > p) {
            const std::string host = ListedComponent(context, own, directory, std::string(p, end));
            if (!result.empty() && result.back() != '/')
                result += '/';
            result += host;
            if (directory.back() != '/')
                directory += '/';
            directory += host;
        }
        p = *end == '/' ? end + 1 : end;
    }
    if (text[0] != '\0' && text[std::strlen(text) - 1] == '/' && !result.empty() &&
        result.back() != '/')
        result += '/';
    return result;
}

// False when the text named no directory the drive may take (the line says so).
bool ChangeDirectory(DriveContext* context, const char* text, bool confined, bool fromLine,
                     const host::TOwnFiles& own) {
    const int shownIn = fromLine ? context->codepage : host::CodepageBytes;
    char work[PathCapacity];
    const std::size_t length = std::strlen(text);
    if (length >= PathCapacity) {
        // Too long for the drive's field: refused, the line shows what fits.
        std::memcpy(work, text, PathCapacity - 1);
        work[PathCapacity - 1] = '\0';
        PrintUnknownPath(work, shownIn);
        return false;
    }
    std::memcpy(work, text, length + 1);

    const char* base = context->path;
    const char* rest = work;
    bool named = true;
    if (length >= 2 && work[1] == ':') {
        if (length == 2) {
            work[2] = '.'; // "B:" is drive B:'s directory itself
            work[3] = '\0';
        }
        const int letter = (work[0] | 0x20) - 'a';
        if (const DriveContext* drive = (*context->set)[letter])
            base = drive->path;
        else
            named = false;
        rest = work + 2;
    }
    if (named) {
        const std::string listed = fromLine ? ListedPath(context, own, base, rest) : rest;
        // Confined, the kernel resolves the directory beneath the tree: a link inside that
        // leads out is refused as well as a text that does.
        const host::THostScope scope = context->heldTree.Scope(confined);
        const std::optional<std::string> resolved =
            host::ResolveDirectory(scope, base, listed.c_str());
        if (resolved && confined && !InTree(context->tree, *resolved)) {
            PrintUnknownPath(work, shownIn);
            return false;
        }
        if (resolved) {
            std::memcpy(context->path, resolved->c_str(), resolved->size() + 1);
            return true;
        }
        if (errno == ENAMETOOLONG)
            return true; // a directory, but its path does not fit: kept silently
    }
    PrintUnknownPath(work, shownIn);
    return false;
}

} // namespace

void SetDriveDirectory(DriveContext* context, const char* text) {
    if (context == nullptr || text == nullptr)
        return;
    ChangeDirectory(context, text, false, false, {});
    std::memcpy(context->tree, context->path, sizeof context->tree);
    context->heldTree.Hold(context->tree);
}

bool MoveDriveDirectory(DriveContext* context, const char* text, const host::TOwnFiles& own) {
    if (context == nullptr || text == nullptr)
        return false;
    return ChangeDirectory(context, text, context->Options().confined, true, own);
}

void PackName(char* packed, const char* lineName, bool doubleByte) {
    std::memset(packed, ' ', PackedNameLength);
    const char* name = lineName;
    if (name[0] == '.') {
        // ".", ".." and hidden names keep their dots.
        for (int i = 0; i < PackedNameLength && name[i] != '\0'; ++i)
            packed[i] = name[i];
        return;
    }
    int position = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '.') {
            position = 8; // every dot starts the extension again
            continue;
        }
        if (doubleByte && host::IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            // Half a character would be another character, or none: both bytes land in one
            // part, or the character is left out.
            const bool fits = position + 2 <= (position < 8 ? 8 : PackedNameLength);
            if (fits) {
                packed[position] = p[0];
                packed[position + 1] = p[1];
            }
            position += 2;
            ++p;
            continue;
        }
        if (position < PackedNameLength)
            packed[position] = *p;
        ++position;
    }
}

void FillDirEntry(DirEntry* entry, const host::THostDirEntry* hostEntry) {
    PackName(entry->name, hostEntry->name, false);
    entry->name[PackedNameLength] = '\0';
    entry->attribute = hostEntry->attribute;
    entry->time = hostEntry->time;
    entry->date = hostEntry->date;
    entry->size = static_cast<std::int32_t>(hostEntry->size);
}

namespace {

// The entry's packed name and its host name's line bytes, as a listing makes them.
void PackListed(host::TNameConverter& converter, DirEntry& entry, THostName& hostName) {
    hostName.converted = converter.ToLine(hostName.text, hostName.line, sizeof hostName.line) >= 0;
    if (hostName.converted)
        PackName(entry.name, hostName.line, true);
    else
        std::memcpy(hostName.line, hostName.text, std::strlen(hostName.text) + 1);
    hostName.aliased = false;
}

} // namespace

void ClaimListedName(const DriveContext* context, const char* hostPath) {
    if (context == nullptr || hostPath == nullptr || context->aliasMemory == nullptr ||
        context->Options().aliases == 0)
        return;
    const char* slash = std::strrchr(hostPath, '/');
    const char* name = slash != nullptr ? slash + 1 : hostPath;
    if (std::strlen(name) >= HostNameCapacity)
        return;
    DirEntry entry{};
    PackName(entry.name, name, false);
    THostName hostName{};
    std::memcpy(hostName.text, name, std::strlen(name) + 1);
    host::TNameConverter converter(context->codepage);
    PackListed(converter, entry, hostName);
    if (PacksBack(entry.name, hostName.line))
        ClaimFittingName(*context->aliasMemory, context->path, entry.name, hostName.text);
}

namespace {

void ListDrive(DriveContext* context, const host::THostScope& scope) {
    context->count = 0;
    if (!HasCache(context) || context->path[0] == '\0' || TreeGone(context))
        return;
    const std::int32_t limit = std::clamp(context->Options().maxFiles, 0, CacheCapacity);
    if (limit == 0)
        return;
    host::TNameConverter converter(context->codepage);
    host::ListDirectory(scope, context->path, context->Options().findAttribute,
                        [context, limit, &converter](const host::THostDirEntry& hostEntry) {
                            const auto at = static_cast<std::size_t>(context->count);
                            DirEntry& entry = context->cache[at];
                            FillDirEntry(&entry, &hostEntry);
                            THostName& hostName = context->hostNames[at];
                            std::snprintf(hostName.text, sizeof hostName.text, "%s",
                                          hostEntry.name);
                            PackListed(converter, entry, hostName);
                            return ++context->count < limit;
                        });
    const TCachedNames listing = context->Names();
    if (context->Options().aliases != 0)
        AssignAliases(listing, context->aliasMemory);
    if (context->printedAliases != nullptr)
        context->printedAliases->Report(static_cast<char>('A' + context->driveIndex), listing);
}

} // namespace

host::THostScope DriveScope(const DriveContext* context, const host::TOwnFiles& own) {
    host::THostScope scope = context->heldTree.Scope(context->Options().confined);
    scope.own = &own;
    scope.readOnlyTrees = ReadOnlyTrees(*context->set);
    return scope;
}

void RescanDrive(DriveContext* context, const host::TOwnFiles& own) {
    if (context == nullptr)
        return;
    ListDrive(context, DriveScope(context, own));
}

void RescanAllDrives(const TDriveSet& drives, const host::TOwnFiles& own) {
    // The own files' directory may be large: read once for the three listings.
    const std::optional<host::TOwnFiles::TNow> now =
        own.Empty() ? std::nullopt : std::optional(own.Now());
    for (DriveContext* context : drives) {
        host::THostScope scope = DriveScope(context, own);
        scope.ownNow = now ? &*now : nullptr;
        ListDrive(context, scope);
    }
}

void SetMaxFiles(TDriveOptions& options, const char* text) {
    const long value = std::strtol(text, nullptr, 10); // atol without its overflow trap
    if (value >= 1 && value <= CacheCapacity) {
        options.maxFiles = static_cast<std::int32_t>(value);
        PrintLine(" Max File = %d\n", static_cast<int>(value));
    } else {
        PrintLine(" [ Unknown Max File ] %d\n", static_cast<int>(value));
    }
}

void SetFindAttribute(TDriveOptions& options, const char* text) {
    options.findAttribute = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16) & 0xFFu);
    PrintLine(" Find attribute = %02X\n", static_cast<unsigned>(options.findAttribute));
}

const char* GetPath(const DriveContext* context) {
    return context->path;
}

const char* GetAliasHostName(const DriveContext* context, std::int32_t index) {
    if (!HasCache(context) || index < 0 || index >= std::min(context->count, CacheCapacity))
        return nullptr;
    const THostName& hostName = context->hostNames[static_cast<std::size_t>(index)];
    return hostName.aliased ? hostName.text : nullptr;
}

std::int32_t GetAllocFailed(const DriveContext* context) {
    return context->allocFailed;
}

std::vector<TAlias> GetAliasTable(const DriveContext* context) {
    if (context == nullptr)
        return {};
    return AliasTable(context->Names());
}
