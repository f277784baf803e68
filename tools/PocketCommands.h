// What the qevpc tool does on the line, one function per user command, on top of the
// pocket driver: names as the user types them ("B:README.TXT"), files moved in chunks
// with progress, and every failure sorted into the kind the tool reports.
#pragma once

#include "tools/PocketDriver.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qevw::pocket {

// The host answered with its error byte, or has no such name or directory.
class EPocketRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The user's arguments cannot be carried out (bad name, bad drive, too long a text).
class EPocketUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The host answered a transfer's first commands and then stopped answering part of the way.
class EPocketStopped : public EPocketTimeOut {
public:
    EPocketStopped(const std::string& name, std::uint64_t done, std::uint64_t total);
    std::uint64_t Done() const noexcept { return FDone; }

private:
    std::uint64_t FDone;
};
// A file on this side could not be read or written.
class ELocalFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name on one of the drives as the user gives it: "B:README.TXT", "readme.txt" (A:).
struct TDriveName {
    std::uint8_t drive = 0;   // 0 = A:, 1 = B:, 2 = C:
    std::string name;         // the rest, possibly empty
    std::string Text() const; // "B:README.TXT"
};
// Splits off "A:".."C:" (either case). Any other letter with ':' is a usage error.
TDriveName ParseDriveName(const std::string& text, std::uint8_t defaultDrive = 0);

// The packed form of a name that must fit 8+3 as it is: no cutting, no wildcards, no
// blanks; case is kept, since the host compares names byte for byte.
std::string PackExact(const std::string& name);
// PackExact of a name as the user types it (UTF-8), on the line in the code page (932, or 0).
// A name that does not fit is told in the user's characters, counted in characters, with an
// alias of the form the host lists such names under.
std::string PackTyped(const std::string& typed, int codepage);
// A listing pattern: '?' any byte, '*' the rest of its part; without a dot any extension.
// The empty pattern lists everything.
std::string PackPattern(const std::string& pattern);
// "README  TXT" -> "README.TXT", "MAKEFILE   " -> "MAKEFILE", "..         " -> "..".
std::string UnpackName(const std::string& packed);

// A name as the user types it (UTF-8) as the line carries it: its bytes in the code page
// (932, or 0 for none) when every character has them, else its bytes as they are.
std::string LineName(const std::string& name, int codepage);
// A name from the line as the user reads it, and the columns it takes on a terminal.
struct TShownName {
    std::string text;
    std::size_t width;
};
TShownName ShownName(const std::string& lineName, int codepage);

// "d-h-a" style: directory, read-only, hidden, system, archive.
std::string AttributeFlags(std::uint8_t attribute);
// The DOS packed forms as "YYYY-MM-DD HH:MM:SS".
std::string DosDateTime(std::uint16_t date, std::uint16_t time);

struct TEntry {
    std::uint16_t index = 0;
    std::string packed;
    bool detailed = false; // the Attribute reply below came
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0; // 0xFFFFFF: that much or more
};
// One line of a listing: name (in the code page's characters), flags, size, date and time.
std::string FormatEntry(const TEntry& entry, int codepage = 0);
// The columns a terminal gives text: two for a wide (CJK) character, one for a byte that is
// no UTF-8.
std::size_t DisplayWidth(const std::string& text);

struct TStat {
    TDriveName name;
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;
    bool opened = false; // a file: opened once to ask its open length
    std::uint32_t openLength = 0;
};

// Several lines: the name, then one "  field  value" line each.
std::string FormatStat(const TStat& stat);

// Told the bytes moved so far of a transfer of total bytes (0 when not known).
using TProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class TPocketCommands {
public:
    // chunk: bytes per Read or Write command; each command costs the host's pause, each
    // chunk one progress report.
    // codepage: how the names the user gives go on the line (932, or 0 for bytes as given).
    explicit TPocketCommands(TPocketDriver& driver, std::size_t chunk = 4096, int codepage = 0);

    std::vector<TEntry> List(std::uint8_t drive, const std::string& pattern, bool all,
                             bool details = true);
    // Both give the bytes moved; the local file is replaced only by a complete copy.
    std::uint64_t Get(const TDriveName& from, const std::string& localPath,
                      const TProgress& progress = {});
    std::uint64_t Put(const std::string& localPath, const TDriveName& to,
                      const TProgress& progress = {});
    void Remove(const TDriveName& name);
    void Move(const TDriveName& from, const TDriveName& to);
    void ChangeDirectory(const TDriveName& directory);
    std::uint32_t DiskFree(std::uint8_t drive);
    TStat Stat(const TDriveName& name);

private:
    void Refresh(std::uint8_t drive);
    std::uint32_t ReadLength(const std::string& name);
    void CloseQuietly();

    std::string Packed(const TDriveName& name) const; // PackTyped in the code page
    std::string NotListedHint(const TDriveName& name) const;

    TPocketDriver& FDriver;
    std::size_t FChunk;
    int FCodepage;
};

// Removes the partly received file of a Get that is under way; safe in a signal handler.
void RemovePendingTempFile() noexcept;

// Throws EPocketRefused when the reply ends in the host's error byte and
// EPocketLineError for any other answer that is not the expected one; the messages name the
// command by its code's name.
void Check(const TResult& result, std::uint8_t code, const std::string& name,
           const std::string& hint = "");

} // namespace qevw::pocket
