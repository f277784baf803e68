// Every key of the settings file in one table: its section and name, how its text reads,
// its default and range, where its value goes at start-up and comes from at close, and
// whether the close writes it. Loading, saving, the edits kept at close and the README's
// settings table all follow it; a key is added by adding its row.
#pragma once

#include "host/IniFiles.h"
#include "host/ProfileFile.h"

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TComm;
class TDriveSet;

namespace service {

// The monitor's keys as read, for the monitor to take up once the file is read.
struct TMonitorSettings {
    std::string TraceFile;
    std::int32_t TraceLimitKiB = 4096;
    bool Open = false;
    bool OpenInFile = false;     // the key was there at start-up
    std::int32_t Codepage = 932; // of the names the monitor decodes
};

// Where the values go: the program's objects. Each row reaches only what its key sets.
struct TSettingsPlace {
    TComm& Comm;
    TDriveSet& Drives;
    std::array<std::string, 3>& Directories; // the drives' directories as read
    std::string DriveDefault;                // a directory the file names none for
    bool& Confine;                           // [Drives] Confine as read
    bool& StopBitsInFile;                    // [Comm] StopBits was there at start-up
    TMonitorSettings& Monitor;
    // At close: what the window shows, and whether the monitor is (or was asked) open.
    std::function<std::string(int drive)> ShownDirectory;
    std::function<bool()> MonitorOpen;
};

enum class TSettingType {
    Text,
    Integer, // decimal, or hexadecimal after "$" or "0x"; outside the range: the default
    Switch,  // an integer: not 0 is on
};

enum class TSettingWritten {
    No,       // only read: the file keeps the user's text
    AtClose,  // always
    OnceUsed, // when the file had it at start-up or the program set it from its default
};

class TSettingRead;

struct TSetting {
    const char* Section;
    const char* Key; // for a numbered key, its stem: "COM" for COM1, COM2, ...
    TSettingType Type;
    const char* Default; // the text, or the integer's; nullptr: the program's own
    TSettingWritten Written;
    // nullptr: read where it is used, not at start-up.
    void (*Load)(TSettingsPlace&, const TSettingRead&);
    // The text the close writes; nothing: not written this time.
    std::optional<std::string> (*Save)(const TSettingsPlace&);
    std::int32_t Min = INT32_MIN, Max = INT32_MAX;
    std::span<const std::int32_t> Choices = {}; // the only values, when not a range
    bool Numbered = false;
};

// One key's text in the file, read by its row's rules.
class TSettingRead {
public:
    TSettingRead(const host::TIniFile& file, const TSetting& row)
        : FFile(file), FRow(row), FKey(row.Key) {}
    // Of a numbered row: the key of number n.
    TSettingRead(const host::TIniFile& file, const TSetting& row, int n)
        : FFile(file), FRow(row), FKey(row.Key + std::to_string(n)) {}
    bool Present() const;
    // The whole text as the file has it (no length limit); nothing when the key is absent.
    std::optional<std::string> Whole() const;
    // The text, or fallback when the key is absent.
    std::string Text(const std::string& fallback) const;
    std::string Text() const;
    // By the row's type: the default where the text does not convert or lies outside the
    // row's range or choices.
    std::int32_t Number() const;

private:
    const host::TIniFile& FFile;
    const TSetting& FRow;
    std::string FKey;
};

std::span<const TSetting> SettingsTable();

// Every row that is read at start-up, in the table's order.
void LoadSettings(const host::TIniFile& file, TSettingsPlace& place);
// What the close writes, key by key, in the table's order.
std::vector<host::TProfileEntry> SettingsEntries(const TSettingsPlace& place);
// The [Devices] key of port n.
std::string DeviceKey(int port);
// The section of [Devices].
const char* DevicesSection();
// [Devices] COMn: port n's device as the file names it; nothing without the key.
std::optional<std::string> DeviceSetting(const host::TIniFile& file, int port);
// [Window] Language as the file has it, read before the first text is made.
std::string LanguageSetting(const host::TIniFile& file);

} // namespace service
