#include "drives/DriveContext.h"

#include "drives/NameAliases.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::int32_t CreationCounter = 0; // constant-initialised: safe before any constructor runs

// Diagnostic lines may go to a pipe or a log: each is flushed at once.
template <typename... Args> void PrintLine(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

bool HasCache(const DriveContext* context) noexcept {
    return context != nullptr && context->allocFailed == 0 && context->cache != nullptr &&
           context->hostNames != nullptr;
}

void PrintUnknownPath(const char* text) {
    PrintLine(" [ Unknown path ] '%s'\n", text);
}

} // namespace

DriveContext::DriveContext()
    : path{}, tree{}, count(0), driveIndex(CreationCounter), allocFailed(0) {
    if (driveIndex >= 0 && driveIndex < DriveCount)
        DriveTable[driveIndex] = this;
    ++CreationCounter;
    cache.reset(new (std::nothrow) DirEntry[CacheCapacity]());
    hostNames.reset(new (std::nothrow) THostName[CacheCapacity]());
    if (cache == nullptr || hostNames == nullptr)
        allocFailed = 1;
}

DriveContext::~DriveContext() {
    if (driveIndex >= 0 && driveIndex < DriveCount && DriveTable[driveIndex] == this)
        DriveTable[driveIndex] = nullptr;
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

void ChangeDirectory(DriveContext* context, const char* text, bool confined) {
    char work[PathCapacity];
    const std::size_t length = std::strlen(text);
    if (length >= PathCapacity) {
        // Too long for the drive's field: refused, the line shows what fits.
        std::memcpy(work, text, PathCapacity - 1);
        work[PathCapacity - 1] = '\0';
        PrintUnknownPath(work);
        return;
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
        if (letter >= 0 && letter < DriveCount && DriveTable[letter] != nullptr)
            base = DriveTable[letter]->path;
        else
            named = false;
        rest = work + 2;
    }
    if (named) {
        // Confined, the kernel resolves the directory beneath the tree: a link inside that
        // leads out is refused as well as a text that does.
        const platform::THostScope scope{confined ? context->tree : nullptr, nullptr};
        const std::optional<std::string> resolved = platform::ResolveDirectory(scope, base, rest);
        if (resolved && confined && !InTree(context->tree, *resolved)) {
            PrintUnknownPath(work);
            return;
        }
        if (resolved) {
            std::memcpy(context->path, resolved->c_str(), resolved->size() + 1);
            return;
        }
        if (errno == ENAMETOOLONG)
            return; // a directory, but its path does not fit: kept silently
    }
    PrintUnknownPath(work);
}

} // namespace

void SetDriveDirectory(DriveContext* context, const char* text) {
    if (context == nullptr || text == nullptr)
        return;
    ChangeDirectory(context, text, false);
    std::memcpy(context->tree, context->path, sizeof context->tree);
}

void MoveDriveDirectory(DriveContext* context, const char* text) {
    if (context == nullptr || text == nullptr)
        return;
    ChangeDirectory(context, text, DrivesConfined);
}

void FillDirEntry(DirEntry* entry, const platform::THostDirEntry* hostEntry) {
    std::memset(entry->name, ' ', PackedNameLength);
    entry->name[PackedNameLength] = '\0';
    const char* name = hostEntry->name;
    if (name[0] == '.') {
        // ".", ".." and hidden names keep their dots.
        for (int i = 0; i < PackedNameLength && name[i] != '\0'; ++i)
            entry->name[i] = name[i];
    } else {
        int position = 0;
        for (const char* p = name; *p != '\0'; ++p) {
            if (*p == '.')
                position = 8; // every dot starts the extension again
            else if (position < PackedNameLength)
                entry->name[position++] = *p;
        }
    }
    entry->attribute = hostEntry->attribute;
    entry->time = hostEntry->time;
    entry->date = hostEntry->date;
    entry->size = static_cast<std::int32_t>(hostEntry->size);
}

platform::THostScope DriveScope(const DriveContext* context, const platform::TOwnFiles& own) {
    return {DrivesConfined ? context->tree : nullptr, &own};
}

void RescanDrive(DriveContext* context, const platform::TOwnFiles& own) {
    if (context == nullptr)
        return;
    context->count = 0;
    if (!HasCache(context) || context->path[0] == '\0')
        return;
    const std::int32_t limit = std::clamp(MaxFiles, 0, CacheCapacity);
    if (limit == 0)
        return;
    platform::ListDirectory(DriveScope(context, own), context->path, FindAttribute,
                            [context, limit](const platform::THostDirEntry& hostEntry) {
                                const auto at = static_cast<std::size_t>(context->count);
                                FillDirEntry(&context->cache[at], &hostEntry);
                                THostName& hostName = context->hostNames[at];
                                std::snprintf(hostName.text, sizeof hostName.text, "%s",
                                              hostEntry.name);
                                hostName.aliased = false;
                                return ++context->count < limit;
                            });
    if (Aliases != 0)
        AssignAliases(context);
    ReportAliases(context);
}

void RescanAllDrives(const platform::TOwnFiles& own) {
    for (DriveContext* context : DriveTable)
        RescanDrive(context, own);
}

void SetMaxFiles(const char* text) {
    const long value = std::strtol(text, nullptr, 10); // atol without its overflow trap
    if (value >= 1 && value <= CacheCapacity) {
        MaxFiles = static_cast<std::int32_t>(value);
        PrintLine(" Max File = %d\n", static_cast<int>(value));
    } else {
        PrintLine(" [ Unknown Max File ] %d\n", static_cast<int>(value));
    }
}

void SetFindAttribute(const char* text) {
    FindAttribute = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16) & 0xFFu);
    PrintLine(" Find attribute = %02X\n", static_cast<unsigned>(FindAttribute));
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
