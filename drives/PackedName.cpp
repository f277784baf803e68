#include "drives/PackedName.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int NamePartLength = 8;
constexpr int ExtensionLength = 3;
// Directory, '/', name part, '.', extension, terminator.
constexpr std::size_t ResultCapacity =
    (PathCapacity - 1) + 1 + NamePartLength + 1 + ExtensionLength + 1;

char ExistingNameArea[ResultCapacity];
char NewNameArea[ResultCapacity];

bool Matches(const DirEntry& entry, const char* pattern) noexcept {
    for (int i = 0; i < PackedNameLength; ++i) {
        if (pattern[i] != '?' && pattern[i] != entry.name[i])
            return false;
    }
    return true;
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

// Length of a part up to its first blank.
std::size_t PartLength(const char* part, int size) noexcept {
    int n = 0;
    while (n < size && part[n] != ' ')
        ++n;
    return static_cast<std::size_t>(n);
}

// A part that could step out of the drive's directory or cut the path short.
bool UnsafePart(const char* part, std::size_t length) noexcept {
    return std::memchr(part, '/', length) != nullptr || std::memchr(part, '\0', length) != nullptr;
}

} // namespace

std::int32_t FindForward(const DriveContext* context, std::int32_t start, const char* pattern,
                         std::uint8_t skipHidden) {
    const std::int32_t count = SearchableCount(context);
    // A negative start (a start word of 0x8000 or more) lies beyond every list, like any
    // start past the end.
    if (start < 0)
        return -1;
    for (std::int32_t i = start; i < count; ++i) {
        const DirEntry& entry = context->cache[static_cast<std::size_t>(i)];
        if (!Skipped(entry, skipHidden) && Matches(entry, pattern))
            return i;
    }
    return -1;
}

std::int32_t FindBackward(const DriveContext* context, std::int32_t start, const char* pattern,
                          std::uint8_t skipHidden) {
    const std::int32_t count = SearchableCount(context);
    if (start >= count)
        return -1;
    for (std::int32_t i = start; i >= 0; --i) {
        const DirEntry& entry = context->cache[static_cast<std::size_t>(i)];
        if (!Skipped(entry, skipHidden) && Matches(entry, pattern))
            return i;
    }
    return -1;
}

const char* BuildHostPath(const DriveContext* context, const char* name, bool checkExists) {
    if (context == nullptr || name == nullptr || context->path[0] == '\0')
        return nullptr;
    const std::size_t nameLength = PartLength(name, NamePartLength);
    const std::size_t extLength = PartLength(name + NamePartLength, ExtensionLength);
    if (UnsafePart(name, nameLength) || UnsafePart(name + NamePartLength, extLength))
        return nullptr;
    // The file's name as the path ends in it: a blank extension adds no dot.
    char fileName[NamePartLength + 1 + ExtensionLength + 1];
    std::memcpy(fileName, name, nameLength);
    std::size_t fileLength = nameLength;
    if (extLength > 0) {
        fileName[fileLength++] = '.';
        std::memcpy(fileName + fileLength, name + NamePartLength, extLength);
        fileLength += extLength;
    }
    fileName[fileLength] = '\0';
    // "", "." and ".." (also a blank name with the extension ".") name the directory
    // itself or its parent, not a file in it.
    if (fileLength == 0 || std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0)
        return nullptr;
    if (checkExists && FindForward(context, 0, name, 0) < 0)
        return nullptr;

    char* result = checkExists ? ExistingNameArea : NewNameArea;
    const std::size_t pathLength = strnlen(context->path, PathCapacity - 1);
    std::memcpy(result, context->path, pathLength);
    std::size_t length = pathLength;
    if (context->path[pathLength - 1] != '/')
        result[length++] = '/'; // "/" already ends in the separator
    std::memcpy(result + length, fileName, fileLength + 1);
    return result;
}
