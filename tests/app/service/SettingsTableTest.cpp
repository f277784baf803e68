// The README's settings table names the keys of the program's table, no more and no fewer.
#include "app/service/SettingsTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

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
    for (const qevw::TSetting& row : qevw::SettingsTable())
        table.insert("[" + std::string(row.Section) + "] " + row.Key + (row.Numbered ? "<n>" : ""));
    EXPECT_EQ(ReadmeKeys(text.str()), table);
}

} // namespace
