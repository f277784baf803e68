#include "app/service/SettingsTable.h"

#include "drives/DriveContext.h"
#include "serial/Comm.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace service {

namespace {

using TType = TSettingType;
using TWritten = TSettingWritten;
using TPlace = TSettingsPlace;
using TText = std::optional<std::string>;

template <int Drive> void LoadDirectory(TPlace& p, const TSettingRead& r) {
    p.Directories[Drive] = r.Text(p.DriveDefault);
}
template <int Drive> TText SaveDirectory(const TPlace& p) {
    return p.ShownDirectory(Drive);
}

// Port n is the device "COM" n; the number keeps its low byte.
void LoadPort(TPlace& p, const TSettingRead& r) {
    p.Comm.SetPort(static_cast<std::uint8_t>(r.Number()));
}
TText SavePort(const TPlace& p) {
    return std::to_string(p.Comm.Port());
}
void LoadBaudRate(TPlace& p, const TSettingRead& r) {
    p.Comm.SetBaudRate(r.Number());
}
TText SaveBaudRate(const TPlace& p) {
    return std::to_string(p.Comm.BaudRate());
}
void LoadDataSize(TPlace& p, const TSettingRead& r) {
    p.Comm.SetByteSize(static_cast<TCommByteSize>(r.Number() - 4));
}
TText SaveDataSize(const TPlace& p) {
    return std::to_string(p.Comm.byteSize() + 4);
}
void LoadParity(TPlace& p, const TSettingRead& r) {
    p.Comm.SetParityBits(static_cast<TCommParityBits>(r.Number()));
}
TText SaveParity(const TPlace& p) {
    return std::to_string(static_cast<std::int8_t>(p.Comm.ParityBits()));
}

// 0, 1, 2 as the settings dialog's items (one, one and a half, two stop bits).
void LoadStopBits(TPlace& p, const TSettingRead& r) {
    p.Comm.SetStopBits(static_cast<TCommStopBits>(r.Number()));
    p.StopBitsInFile = r.Present();
}
// A file that never had the key stays as it was while the line keeps one stop bit.
TText SaveStopBits(const TPlace& p) {
    if (!p.StopBitsInFile && p.Comm.StopBits() == csb1)
        return std::nullopt;
    return std::to_string(static_cast<int>(p.Comm.StopBits()));
}

// A network line confines the drives whatever the key says.
void LoadConfine(TPlace& p, const TSettingRead& r) {
    p.Confine = r.Number() != 0;
    p.Drives.options.confined = p.Confine;
}
// Letters of the drives lent read-only, either case; any other character is passed over.
void LoadReadOnly(TPlace& p, const TSettingRead& r) {
    p.Drives.SetReadOnlyLetters(r.Text());
}

void LoadAliases(TPlace& p, const TSettingRead& r) {
    p.Drives.options.aliases = r.Number();
}
TText SaveAliases(const TPlace& p) {
    return std::to_string(p.Drives.options.aliases);
}
void LoadIgnoreCase(TPlace& p, const TSettingRead& r) {
    p.Drives.options.ignoreCase = r.Number();
}
TText SaveIgnoreCase(const TPlace& p) {
    return std::to_string(p.Drives.options.ignoreCase);
}
constexpr std::int32_t Codepages[] = {932, 0}; // Shift-JIS, or names byte for byte
void LoadCodepage(TPlace& p, const TSettingRead& r) {
    const std::int32_t codepage = r.Number();
    p.Drives.SetCodepage(codepage);
    p.Monitor.Codepage = codepage;
}

void LoadMonitorOpen(TPlace& p, const TSettingRead& r) {
    p.Monitor.Open = r.Number() != 0;
    p.Monitor.OpenInFile = r.Present();
}
// A user who never opened the monitor finds the file without the key.
TText SaveMonitorOpen(const TPlace& p) {
    const bool open = p.MonitorOpen();
    if (!open && !p.Monitor.OpenInFile)
        return std::nullopt;
    return open ? "1" : "0";
}
void LoadTraceFile(TPlace& p, const TSettingRead& r) {
    p.Monitor.TraceFile = r.Text();
}
// KiB the trace file grows to before it is renamed.
void LoadTraceLimit(TPlace& p, const TSettingRead& r) {
    p.Monitor.TraceLimitKiB = r.Number();
}

constexpr auto Text = TType::Text, Integer = TType::Integer, Switch = TType::Switch;
constexpr auto No = TWritten::No, AtClose = TWritten::AtClose, OnceUsed = TWritten::OnceUsed;
constexpr std::int32_t Any = INT32_MIN, Most = INT32_MAX;

// The close writes the written keys in this order; a section the file lacks goes at its end.
// A new key is a row here and a line of the README's settings table (a test compares them).
// [Devices] COMn is read whenever a port opens; the settings dialog writes the one it changed.
// clang-format off
const TSetting Table[] = {
    // section       key           type     default  written   load              save             range      choices
    {"Qev on Win32", "Dir-A",      Text,    nullptr, AtClose,  LoadDirectory<0>, SaveDirectory<0>},
    {"Qev on Win32", "Dir-B",      Text,    nullptr, AtClose,  LoadDirectory<1>, SaveDirectory<1>},
    {"Qev on Win32", "Dir-C",      Text,    nullptr, AtClose,  LoadDirectory<2>, SaveDirectory<2>},
    {"Comm",         "Port",       Integer, "1",     AtClose,  LoadPort,         SavePort},
    {"Comm",         "BaudRate",   Integer, "9600",  AtClose,  LoadBaudRate,     SaveBaudRate},
    {"Comm",         "DataSize",   Integer, "8",     AtClose,  LoadDataSize,     SaveDataSize,    5, 8},
    {"Comm",         "Parity",     Integer, "1",     AtClose,  LoadParity,       SaveParity,      0, 4},
    {"Comm",         "StopBits",   Integer, "0",     OnceUsed, LoadStopBits,     SaveStopBits,    0, 2},
    {"Devices",      "COM",        Text,    "",      No,       nullptr,          nullptr,         Any, Most, {}, true},
    {"Drives",       "Confine",    Switch,  "0",     No,       LoadConfine,      nullptr},
    {"Drives",       "ReadOnly",   Text,    "",      No,       LoadReadOnly,     nullptr},
    {"Names",        "Aliases",    Integer, "1",     AtClose,  LoadAliases,      SaveAliases,     0, 1},
    {"Names",        "IgnoreCase", Integer, "0",     AtClose,  LoadIgnoreCase,   SaveIgnoreCase,  0, 1},
    {"Names",        "Codepage",   Integer, "932",   No,       LoadCodepage,     nullptr,         Any, Most, Codepages},
    {"Monitor",      "Open",       Switch,  "0",     OnceUsed, LoadMonitorOpen,  SaveMonitorOpen},
    {"Monitor",      "TraceFile",  Text,    "",      No,       LoadTraceFile,    nullptr},
    {"Monitor",      "TraceLimit", Integer, "4096",  No,       LoadTraceLimit,   nullptr,         1, Most},
    {"Window",       "Language",   Text,    "",      No,       nullptr,          nullptr},
};
// clang-format on

} // namespace

bool TSettingRead::Present() const {
    return FFile.Value(FRow.Section, FKey).has_value();
}

std::optional<std::string> TSettingRead::Whole() const {
    return FFile.Value(FRow.Section, FKey);
}

std::string TSettingRead::Text(const std::string& fallback) const {
    return FFile.ReadString(FRow.Section, FKey, fallback);
}

std::string TSettingRead::Text() const {
    return Text(FRow.Default != nullptr ? FRow.Default : "");
}

std::int32_t TSettingRead::Number() const {
    const std::int32_t fallback =
        FRow.Default != nullptr ? host::StrToIntOpt(FRow.Default).value_or(0) : 0;
    const std::int32_t value = FFile.ReadInteger(FRow.Section, FKey, fallback);
    if (FRow.Type == TSettingType::Switch)
        return value != 0 ? 1 : 0;
    if (value < FRow.Min || value > FRow.Max)
        return fallback;
    if (!FRow.Choices.empty() &&
        std::find(FRow.Choices.begin(), FRow.Choices.end(), value) == FRow.Choices.end())
        return fallback;
    return value;
}

std::span<const TSetting> SettingsTable() {
    return Table;
}

void LoadSettings(const host::TIniFile& file, TSettingsPlace& place) {
    for (const TSetting& row : Table)
        if (row.Load != nullptr)
            row.Load(place, TSettingRead(file, row));
}

std::vector<host::TProfileEntry> SettingsEntries(const TSettingsPlace& place) {
    std::vector<host::TProfileEntry> entries;
    for (const TSetting& row : Table)
        if (row.Save != nullptr)
            if (TText text = row.Save(place))
                entries.push_back({row.Section, row.Key, std::move(*text)});
    return entries;
}

namespace {

const TSetting& Row(const char* section, const char* key) {
    return *std::find_if(std::begin(Table), std::end(Table), [&](const TSetting& row) {
        return std::string_view(row.Section) == section && std::string_view(row.Key) == key;
    });
}

} // namespace

std::string DeviceKey(int port) {
    static const TSetting& devices = Row("Devices", "COM");
    return devices.Key + std::to_string(port);
}

const char* DevicesSection() {
    static const TSetting& devices = Row("Devices", "COM");
    return devices.Section;
}

std::optional<std::string> DeviceSetting(const host::TIniFile& file, int port) {
    static const TSetting& devices = Row("Devices", "COM");
    // A device's path is taken whole, however long.
    return TSettingRead(file, devices, port).Whole();
}

std::string LanguageSetting(const host::TIniFile& file) {
    static const TSetting& language = Row("Window", "Language");
    return TSettingRead(file, language).Text();
}

} // namespace service
