// The three drives A:, B:, C: the pocket computer sees: each a host directory and a
// snapshot of its entries in the 11-byte blank-padded 8+3 form names travel in.
#pragma once

#include "host/HostFiles.h"

#include <cstdint>
#include <memory>

// DOS attribute bits, as the line carries them.
inline constexpr std::uint8_t faReadOnly = 0x01;
inline constexpr std::uint8_t faHidden = 0x02;
inline constexpr std::uint8_t faSysFile = 0x04;
inline constexpr std::uint8_t faVolumeID = 0x08;
inline constexpr std::uint8_t faDirectory = 0x10;
inline constexpr std::uint8_t faArchive = 0x20;

inline constexpr int PackedNameLength = 11;
inline constexpr int CacheCapacity = 256;
inline constexpr int PathCapacity = 128;     // terminator included
inline constexpr int HostNameCapacity = 256; // a host name of up to 255 bytes, terminator

// One cached directory entry.
struct DirEntry {
    char name[PackedNameLength + 1]; // PackedName, then a terminator
    std::uint32_t attribute;         // low 8 bits: DOS attribute bits
    std::uint32_t time;              // packed DOS time, zero-extended
    std::uint32_t date;              // packed DOS date, zero-extended
    std::int32_t size;               // low 32 bits of the size

    const char* Name() const noexcept { return name; } // 11 bytes
    std::uint8_t Attribute() const noexcept { return static_cast<std::uint8_t>(attribute); }
    std::uint32_t Time() const noexcept { return time; }
    std::uint32_t Date() const noexcept { return date; }
    std::int32_t Size() const noexcept { return size; }
};

// The host name of a cached entry, and whether the entry is listed under an alias (its
// packed name leads to no file, or to another one) rather than as its name packs.
struct THostName {
    char text[HostNameCapacity];
    char line[HostNameCapacity]; // the name in the line's code page (text when it has none)
    bool converted;              // line holds the code page's bytes of text, not text itself
    bool aliased;
};

class TAliasMemory;

class DriveContext {
public:
    // Takes the next drive index (A:, B:, C: in creation order) and registers in DriveTable.
    DriveContext();
    // A listing of some directory for a lookup of its names: no drive, no DriveTable entry.
    struct TScratch {};
    explicit DriveContext(TScratch);
    ~DriveContext();
    DriveContext(const DriveContext&) = delete;
    DriveContext& operator=(const DriveContext&) = delete;

    std::unique_ptr<DirEntry[]> cache;      // CacheCapacity entries, or none when allocFailed
    std::unique_ptr<THostName[]> hostNames; // beside cache: entry i's host name is hostNames[i]
    char path[PathCapacity];                // canonical absolute host directory
    char tree[PathCapacity];                // the directory the window gave it (see DrivesConfined)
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
};

// The process-wide drive contexts by driveIndex (0 = A:, 1 = B:, 2 = C:).
inline constexpr int DriveCount = 3;
extern DriveContext* DriveTable[DriveCount];

extern std::int32_t MaxFiles; // 1..256, default 256
// Off by default. On, an Initialize from the line keeps each drive inside its tree: the
// directory the window last gave it (chosen, or read from the settings at start-up). Set
// before the port opens.
extern bool DrivesConfined;
extern std::uint32_t FindAttribute; // attribute mask of a scan, default 0x33
// 1 (default): a host name that the 8+3 packing cannot carry is listed under an alias
// BASE~N.EXT; 0: every name is listed as it packs, whatever it leads to.
extern std::int32_t Aliases;
// 1: a lookup that finds no exact match tries once more without regard to ASCII case.
// 0 (default): names are compared byte for byte.
extern std::int32_t IgnoreCase;

// Changes the drive's directory to the one text names: relative to the drive's own path;
// "A:", "B:", "C:" (either case) start from that drive's directory, "B:" alone being it.
// Any other character before ':' names no directory, nor does a text longer than 127 bytes.
// An unusable text prints " [ Unknown path ] '%s'" and changes nothing; a directory whose
// canonical path is longer than 127 bytes leaves path as it was, silently.
// The window's change: whatever the outcome, the drive's tree is then its path.
void SetDriveDirectory(DriveContext* context, const char* text);
// The pocket computer's Initialize: as SetDriveDirectory, the tree unchanged. With
// DrivesConfined, a directory whose canonical path lies outside the tree is refused as an
// unusable text is.
void MoveDriveDirectory(DriveContext* context, const char* text);
// Rebuilds the cache from the directory's listing: at most MaxFiles entries, none for a
// drive without a cache or a directory that cannot be listed. With Aliases set, names
// that do not pack back to themselves get aliases, and a drive whose set of aliases has
// changed since it was last printed prints it. The program's own files (own) are never
// listed, nor a link that leads to one; with DrivesConfined nothing outside the drive's
// tree is looked at (see DriveScope).
void RescanDrive(DriveContext* context, const platform::TOwnFiles& own = {});
void RescanAllDrives(const platform::TOwnFiles& own = {});
// Where the drive's host paths may lead: with DrivesConfined beneath its tree alone, links
// included; and never to own, which must outlive the scope.
platform::THostScope DriveScope(const DriveContext* context, const platform::TOwnFiles& own);
// Packs a host entry into a cache entry; the name by the 8+3 packing rule, byte for byte.
void FillDirEntry(DirEntry* entry, const platform::THostDirEntry* hostEntry);
// The 8+3 packing rule on the name's line bytes into 11 packed bytes; with doubleByte, a
// double-byte character of code page 932 is written whole or not at all.
void PackName(char* packed, const char* lineName, bool doubleByte);
// Decimal text as atol reads it; 1..256 is stored, anything else refused with a line.
void SetMaxFiles(const char* text);
// Hexadecimal text as strtoul reads it; its low byte is stored, 0 for a text without
// hexadecimal digits.
void SetFindAttribute(const char* text);
const char* GetPath(const DriveContext* context);
// The host name behind entry index when it is listed under an alias, else nullptr.
const char* GetAliasHostName(const DriveContext* context, std::int32_t index);
std::int32_t GetAllocFailed(const DriveContext* context);
