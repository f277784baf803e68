// The README's settings table names the keys of the program's table, no more and no fewer.
#include "app/service/SettingsTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// "[Section] Key" of every key in the README's table of the settings file; a numbered key
// ("`COM1`, `COM2`, ...") as its stem with "<n>".
std::set<std::string> ReadmeKeys(const std::string& readme) {
    std::set<std::string> keys;
    const std::size_t start = readme.find("\n## The settings file\n");
    if (start == std::string::npos)
        return keys;
    std::istringstream lines(readme.substr(start + 1));
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        const bool row = line.rfind("| `[", 0) == 0;
        if (!row && inTable)
            break; // the table ends at its first other line
        if (!row)
            continue;
        inTable = true;
        const std::size_t sectionEnd = line.find("]`");
        const std::string section = line.substr(4, sectionEnd - 4);
        const std::size_t cellAt = line.find('|', sectionEnd) + 1;
        const std::string cell = line.substr(cellAt, line.find('|', cellAt) - cellAt);
        std::vector<std::string> names;
        for (std::size_t at = cell.find('`'); at != std::string::npos;) {
            const std::size_t end = cell.find('`', at + 1);
            names.push_back(cell.substr(at + 1, end - at - 1));
            at = cell.find('`', end + 1);
        }
        if (cell.find("...") != std::string::npos && !names.empty()) {
            names = {names.front().substr(0, names.front().find_last_not_of("0123456789") + 1) +
                     "<n>"};
        }
        for (const std::string& name : names)
            keys.insert("[" + section + "] " + name);
    }
    return keys;
}

TEST(SettingsTableTest, TheReadmeListsEveryKeyOfTheTableAndNoOther) {
    std::ifstream file(README_PATH);
    ASSERT_TRUE(file) << README_PATH;
    std::stringstream text;
    text << file.rdbuf();
    std::set<std::string> table;
    for (const service::TSetting& row : service::SettingsTable())
        table.insert("[" + std::string(row.Section) + "] " + row.Key + (row.Numbered ? "<n>" : ""));
    EXPECT_EQ(ReadmeKeys(text.str()), table);
}

} // namespace

namespace {

// A settings file with text, read as the program reads it.
class TSettingsFile {
public:
    explicit TSettingsFile(const std::string& text) {
        std::string name = "/tmp/qevw-settingstable-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
            ::close(fd);
        FName = name;
        std::ofstream(FName, std::ios::binary) << text;
        FFile = std::make_unique<host::TIniFile>(FName);
    }
    ~TSettingsFile() { std::remove(FName.c_str()); }
    const host::TIniFile& File() const { return *FFile; }

private:
    std::string FName;
    std::unique_ptr<host::TIniFile> FFile;
};

} // namespace

// The keys read where they are used, not at start-up, are read through their rows too: the
// language before the first text, a port's device whenever the port opens.
TEST(SettingsTableTest, LanguageAndDevicesAreReadThroughTheirRows) {
    const std::string longPath = "/dev/serial/by-path/" + std::string(2000, 'p');
    struct TRow {
        const char* what;
        std::string text;
        std::string language;
        std::optional<std::string> com1, com2;
    };
    const TRow rows[] = {
        {"empty file", "", "", std::nullopt, std::nullopt},
        {"language", "[Window]\nLanguage=en\n", "en", std::nullopt, std::nullopt},
        {"language elsewhere", "[Comm]\nLanguage=en\n", "", std::nullopt, std::nullopt},
        {"one device", "[Devices]\nCOM2=/dev/ttyUSB1\n", "", std::nullopt, "/dev/ttyUSB1"},
        {"empty device", "[Devices]\nCOM1=\n", "", "", std::nullopt},
        {"network line", "[Devices]\nCOM1=rfc2217://pi.local:2000\n", "", "rfc2217://pi.local:2000",
         std::nullopt},
        {"device in another section", "[Window]\nCOM1=/dev/ttyS0\n", "", std::nullopt,
         std::nullopt},
        {"a path of any length", "[Devices]\nCOM1=" + longPath + "\n", "", longPath, std::nullopt},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        const TSettingsFile file(row.text);
        EXPECT_EQ(service::LanguageSetting(file.File()), row.language);
        EXPECT_EQ(service::DeviceSetting(file.File(), 1), row.com1);
        EXPECT_EQ(service::DeviceSetting(file.File(), 2), row.com2);
    }
    EXPECT_EQ(service::DeviceKey(3), "COM3");
    EXPECT_STREQ(service::DevicesSection(), "Devices");
}
