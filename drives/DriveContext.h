// The three drives A:, B:, C: the pocket computer sees: each a host directory and a
// snapshot of its entries in the 11-byte blank-padded 8+3 form names travel in.
#pragma once

#include "drives/DirEntry.h"
#include "drives/DriveTree.h"
#include "drives/NameAliases.h"
#include "host/HostFiles.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The options every drive of a set follows. Set before the port opens, or between commands.
struct TDriveOptions {
    std::int32_t maxFiles = CacheCapacity; // 1..256
    // Off by default. On, an Initialize from the line keeps each drive inside its tree: the
    // directory the window last gave it (chosen, or read from the settings at start-up).
    bool confined = false;
    std::uint32_t findAttribute = 0x33; // attribute mask of a scan
    // 1 (default): a host name that the 8+3 packing cannot carry is listed under an alias
    // BASE~N.EXT; 0: every name is listed as it packs, whatever it leads to.
    std::int32_t aliases = 1;
    // 1: a lookup that finds no exact match tries once more without regard to ASCII case.
    // 0 (default): names are compared byte for byte.
    std::int32_t ignoreCase = 0;
};

inline constexpr int DriveCount = 3;
// Directory, '/', the longest host name behind an alias, terminator.
inline constexpr std::size_t HostPathCapacity = (PathCapacity - 1) + 1 + (HostNameCapacity - 1) + 1;

class TDriveSet;

class DriveContext {
public:
    // Drive index of set (0 = A:, 1 = B:, 2 = C:).
    DriveContext(const TDriveSet& set, std::int32_t index);
    // A listing of some directory for a lookup of its names, under the options, code page
    // and memory of aliases of like: no drive of the set, never printing its aliases.
    struct TScratch {};
    DriveContext(TScratch, const DriveContext& like);
    ~DriveContext();
    DriveContext(const DriveContext&) = delete;
    DriveContext& operator=(const DriveContext&) = delete;

    std::unique_ptr<DirEntry[]> cache;      // CacheCapacity entries, or none when allocFailed
    std::unique_ptr<THostName[]> hostNames; // beside cache: entry i's host name is hostNames[i]
    char path[PathCapacity];                // canonical absolute host directory
    char tree[PathCapacity];                // the directory the window gave it (see confined)
    TDriveTree heldTree;                    // tree, held since it was given
    std::int32_t count;
    std::int32_t driveIndex;
    std::int32_t allocFailed;
    // The names' code page on the line: 932 (names the host keeps in UTF-8 go on the line
    // in Shift-JIS), or 0 for names byte for byte as the host has them.
    std::int32_t codepage = 932;
    // Every command that would change the host is refused.
    bool readOnly = false;
    // The aliases held in this run, shared by the drives; none: each listing numbers anew.
    TAliasMemory* aliasMemory = nullptr;
    const TDriveSet* set;                            // the drives this one is of, and their options
    std::unique_ptr<TPrintedAliases> printedAliases; // none for a scratch listing
    mutable char hostPaths[2][HostPathCapacity];     // BuildHostPath's areas: checked, unchecked

    const TDriveOptions& Options() const noexcept;
    // The cache as its aliases see it; no entries without a cache.
    TCachedNames Names() const noexcept;
};

// The drives A:, B:, C: the pocket computer sees and the options they follow: the program
// makes one and hands it to the file service and the window.
class TDriveSet {
public:
    TDriveSet();
    ~TDriveSet();
    TDriveSet(const TDriveSet&) = delete;
    TDriveSet& operator=(const TDriveSet&) = delete;

    // Drive index (0 = A:, 1 = B:, 2 = C:), or nullptr for any other index.
    DriveContext* operator[](int index) const noexcept {
        return index >= 0 && index < DriveCount ? FTable[static_cast<std::size_t>(index)] : nullptr;
    }
    auto begin() const noexcept { return FTable.begin(); }
    auto end() const noexcept { return FTable.end(); }

    TDriveOptions options;
    // The aliases the drives gave in this run, by directory, once RememberAliases is called.
    TAliasMemory aliasMemory;

    // Every drive's code page on the line (see DriveContext::codepage).
    void SetCodepage(std::int32_t codepage);
    // The drives whose letters the text holds, either case, are read-only; the others not.
    void SetReadOnlyLetters(const std::string& letters);
    // Every drive keeps the aliases it gives for the run, in aliasMemory.
    void RememberAliases();

private:
    std::array<std::unique_ptr<DriveContext>, DriveCount> FDrives;
    std::array<DriveContext*, DriveCount> FTable{};
};

inline const TDriveOptions& DriveContext::Options() const noexcept {
    return set->options;
}

// Changes the drive's directory to the one text names: relative to the drive's own path;
// "A:", "B:", "C:" (either case) start from that drive's directory, "B:" alone being it.
// Any other character before ':' names no directory, nor does a text longer than 127 bytes.
// An unusable text prints " [ Unknown path ] '%s'" and changes nothing; a directory whose
// canonical path is longer than 127 bytes leaves path as it was, silently.
// The window's change: whatever the outcome, the drive's tree is then its path.
void SetDriveDirectory(DriveContext* context, const char* text);
// The pocket computer's Initialize: as SetDriveDirectory, the tree unchanged. Confined, a
// directory whose canonical path lies outside the tree is refused as an unusable text is.
// Each component may be a name the directory lists (an alias, a twin in another case, its
// code page's bytes), numbered as a listing that leaves out own numbers it. False when the
// text was refused (the drive keeps its directory).
bool MoveDriveDirectory(DriveContext* context, const char* text, const host::TOwnFiles& own = {});
// Rebuilds the cache from the directory's listing: at most maxFiles entries, none for a
// drive without a cache or a directory that cannot be listed. With aliases on, names
// that do not pack back to themselves get aliases, and a drive whose set of aliases has
// changed since it was last printed prints it. The program's own files (own) are never
// listed, nor a link that leads to one; confined, nothing outside the drive's tree is
// looked at (see DriveScope), and a tree that is gone lists nothing. All drives at once
// take the own files as they are once for the three listings.
void RescanDrive(DriveContext* context, const host::TOwnFiles& own = {});
void RescanAllDrives(const TDriveSet& drives, const host::TOwnFiles& own = {});
// The file at hostPath in the drive's directory was just made under a name from the line:
// with aliases on and a memory of them, it holds the name it is listed under as it packs,
// so a twin that carries the same bytes (see ClaimFittingName) gets an alias instead.
void ClaimListedName(const DriveContext* context, const char* hostPath);
// Where the drive's host paths may lead: confined, beneath its held tree alone, links
// included; never to own, which must outlive the scope; nothing changed in the tree of a
// read-only drive of the set.
host::THostScope DriveScope(const DriveContext* context, const host::TOwnFiles& own);
// Packs a host entry into a cache entry; the name by the 8+3 packing rule, byte for byte.
void FillDirEntry(DirEntry* entry, const host::THostDirEntry* hostEntry);
// The 8+3 packing rule on the name's line bytes into 11 packed bytes; with doubleByte, a
// double-byte character of code page 932 is written whole or not at all.
void PackName(char* packed, const char* lineName, bool doubleByte);
// Decimal text as atol reads it; 1..256 is stored as maxFiles, anything else refused with a
// line.
void SetMaxFiles(TDriveOptions& options, const char* text);
// Hexadecimal text as strtoul reads it; its low byte is stored as findAttribute, 0 for a
// text without hexadecimal digits.
void SetFindAttribute(TDriveOptions& options, const char* text);
const char* GetPath(const DriveContext* context);
// The host name behind entry index when it is listed under an alias, else nullptr.
const char* GetAliasHostName(const DriveContext* context, std::int32_t index);
std::int32_t GetAllocFailed(const DriveContext* context);
// The drive's aliases in listing order. Read under the same rule as the cache itself: not
// while the drive is being rescanned.
std::vector<TAlias> GetAliasTable(const DriveContext* context);
