// A directory entry as the line carries it: its 11-byte blank-padded 8+3 packed name, its
// DOS attribute, time and size, and the host name behind it.
#pragma once

#include <cstddef>
#include <cstdint>

// DOS attribute bits, as the line carries them.
inline constexpr std::uint8_t faReadOnly = 0x01;
inline constexpr std::uint8_t faHidden = 0x02;
inline constexpr std::uint8_t faSysFile = 0x04;
inline constexpr std::uint8_t faVolumeID = 0x08;
inline constexpr std::uint8_t faDirectory = 0x10;
inline constexpr std::uint8_t faArchive = 0x20;

inline constexpr int PackedNameLength = 11;
inline constexpr int NamePartLength = 8;  // the packed name's first 8 bytes: the name
inline constexpr int ExtensionLength = 3; // its last 3: the extension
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

// Capacity of an unpacked name: 8 name characters, '.', 3 extension characters, terminator.
inline constexpr std::size_t UnpackedNameCapacity = 13;
// The file name a packed name stands for: the name part up to its first blank, then '.'
// and the extension up to its first blank, no dot for a blank extension. Gives its length.
std::size_t UnpackName(const char* packed, char (&out)[UnpackedNameCapacity]);
