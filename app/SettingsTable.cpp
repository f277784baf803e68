#include "app/SettingsTable.h"

#include "drives/DriveContext.h"
#include "serial/Comm.h"

#include <algorithm>
#include <iterator>

namespace qevw {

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

constexpr std::int32_t Codepages[] = {932, 0}; // Shift-JIS, or names byte for byte

// The close writes the written keys in this order; a section the file lacks goes at its end.
// A new key is a row here and a line of the README's settings table (a test compares them).
const TSetting Table[] = {
    {"Qev on Win32",
     "Dir-A",
     TType::Text,
     nullptr,
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::AtClose,
     LoadDirectory<0>,
     SaveDirectory<0>},
    {"Qev on Win32",
     "Dir-B",
     TType::Text,
     nullptr,
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::AtClose,
     LoadDirectory<1>,
     SaveDirectory<1>},
    {"Qev on Win32",
     "Dir-C",
     TType::Text,
     nullptr,
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::AtClose,
     LoadDirectory<2>,
     SaveDirectory<2>},
    // Port n is the device "COM" n: no range, the port number keeps its low byte.
    {"Comm",
     "Port",
     TType::Integer,
     "1",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::AtClose,
     [](TPlace& p, const TSettingRead& r) {
         p.Comm.SetPort(static_cast<std::uint8_t>(r.Number()));
     },
     [](const TPlace& p) -> TText { return std::to_string(p.Comm.Port()); }},
    // Any integer the driver accepts.
    {"Comm",
     "BaudRate",
     TType::Integer,
     "9600",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::AtClose,
     [](TPlace& p, const TSettingRead& r) { p.Comm.SetBaudRate(r.Number()); },
     [](const TPlace& p) -> TText { return std::to_string(p.Comm.BaudRate()); }},
    {"Comm",
     "DataSize",
     TType::Integer,
     "8",
     5,
     8,
     {},
     TWritten::AtClose,
     [](TPlace& p, const TSettingRead& r) {
         p.Comm.SetByteSize(static_cast<TCommByteSize>(r.Number() - 4));
     },
     [](const TPlace& p) -> TText { return std::to_string(p.Comm.byteSize() + 4); }},
    // None, odd, even, mark, space.
    {"Comm",
     "Parity",
     TType::Integer,
     "1",
     0,
     4,
     {},
     TWritten::AtClose,
     [](TPlace& p, const TSettingRead& r) {
         p.Comm.SetParityBits(static_cast<TCommParityBits>(r.Number()));
     },
     [](const TPlace& p) -> TText {
         return std::to_string(static_cast<std::int8_t>(p.Comm.ParityBits()));
     }},
    // Read whenever a port opens; the settings dialog writes the one it changed.
    {"Devices",
     "COM",
     TType::Text,
     "",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::No,
     nullptr,
     nullptr,
     true},
    // A network line confines the drives whatever this says.
    {"Drives",
     "Confine",
     TType::Switch,
     "0",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::No,
     [](TPlace& p, const TSettingRead& r) {
         p.Confine = r.Number() != 0;
         DrivesConfined = p.Confine;
     }},
    // Letters of the drives lent read-only, either case; any other character is passed over.
    {"Drives",
     "ReadOnly",
     TType::Text,
     "",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::No,
     [](TPlace&, const TSettingRead& r) {
         const std::string letters = r.Text();
         for (int i = 0; i < DriveCount; ++i)
             DriveTable[i]->readOnly =
                 letters.find(static_cast<char>('A' + i)) != std::string::npos ||
                 letters.find(static_cast<char>('a' + i)) != std::string::npos;
     }},
    {"Names",
     "Aliases",
     TType::Integer,
     "1",
     0,
     1,
     {},
     TWritten::AtClose,
     [](TPlace&, const TSettingRead& r) { Aliases = r.Number(); },
     [](const TPlace&) -> TText { return std::to_string(Aliases); }},
    {"Names",
     "IgnoreCase",
     TType::Integer,
     "0",
     0,
     1,
     {},
     TWritten::AtClose,
     [](TPlace&, const TSettingRead& r) { IgnoreCase = r.Number(); },
     [](const TPlace&) -> TText { return std::to_string(IgnoreCase); }},
    // No control changes it, so the file keeps it as the user wrote it.
    {"Names", "Codepage", TType::Integer, "932", INT32_MIN, INT32_MAX, Codepages, TWritten::No,
     [](TPlace& p, const TSettingRead& r) {
         const std::int32_t codepage = r.Number();
         for (DriveContext* context : DriveTable)
             context->codepage = codepage;
         p.Monitor.Codepage = codepage;
     }},
    // A user who never opened the monitor finds the file without the key.
    {"Monitor",
     "Open",
     TType::Switch,
     "0",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::OnceUsed,
     [](TPlace& p, const TSettingRead& r) {
         p.Monitor.Open = r.Number() != 0;
         p.Monitor.OpenInFile = r.Present();
     },
     [](const TPlace& p) -> TText {
         const bool open = p.MonitorOpen();
         if (!open && !p.Monitor.OpenInFile)
             return std::nullopt;
         return open ? "1" : "0";
     }},
    {"Monitor",
     "TraceFile",
     TType::Text,
     "",
     INT32_MIN,
     INT32_MAX,
     {},
     TWritten::No,
     [](TPlace& p, const TSettingRead& r) { p.Monitor.TraceFile = r.Text(); }},
    // KiB the trace file grows to before it is renamed.
    {"Monitor",
     "TraceLimit",
     TType::Integer,
     "4096",
     1,
     INT32_MAX,
     {},
     TWritten::No,
     [](TPlace& p, const TSettingRead& r) { p.Monitor.TraceLimitKiB = r.Number(); }},
};

} // namespace

bool TSettingRead::Present() const {
    return FFile.Value(FRow.Section, FRow.Key).has_value();
}

std::string TSettingRead::Text(const std::string& fallback) const {
    return FFile.ReadString(FRow.Section, FRow.Key, fallback);
}

std::string TSettingRead::Text() const {
    return Text(FRow.Default != nullptr ? FRow.Default : "");
}

std::int32_t TSettingRead::Number() const {
    const std::int32_t fallback =
        FRow.Default != nullptr ? platform::StrToIntOpt(FRow.Default).value_or(0) : 0;
    const std::int32_t value = FFile.ReadInteger(FRow.Section, FRow.Key, fallback);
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

void LoadSettings(const platform::TIniFile& file, TSettingsPlace& place) {
    for (const TSetting& row : Table)
        if (row.Load != nullptr)
            row.Load(place, TSettingRead(file, row));
}

std::vector<platform::TProfileEntry> SettingsEntries(const TSettingsPlace& place) {
    std::vector<platform::TProfileEntry> entries;
    for (const TSetting& row : Table)
        if (row.Save != nullptr)
            if (TText text = row.Save(place))
                entries.push_back({row.Section, row.Key, std::move(*text)});
    return entries;
}

std::string DeviceKey(int port) {
    static const TSetting& devices = *std::find_if(
        std::begin(Table), std::end(Table), [](const TSetting& row) { return row.Numbered; });
    return devices.Key + std::to_string(port);
}

} // namespace qevw
