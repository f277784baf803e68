// Edits made to the settings file while the program runs, against what the program changed.
#include "app/service/SettingsEdits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using host::TProfileEntry;

// Each row plays one run of the program: the file as it stood at start-up is given to Remember
// with the values then held, the file is rewritten, and KeepEdits compares it with the values held
// at close. KeepEdits changes the entries in place and returns the names of the keys whose value
// it took from the file.
TEST(SettingsEditsTest, TheUsersEditWinsWhereTheProgramChangedNothing) {
    char tmpl[] = "/tmp/qevw-edits-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/QevW.Ini";
    struct TRow {
        const char* what;
        std::string atStart;   // the file's BaudRate line at start-up ("" = no key)
        std::string heldStart; // the program's value then
        std::string onDisk;    // the file's line at close
        std::string heldNow;   // the program's value at close
        std::string written;   // what is written
        bool kept;
    };
    // In the last row the file said 0x2580 and the program held 9600, the same number in other
    // text. The later 19200 still counts as an edit, since the program's value did not move from
    // 9600.
    const TRow rows[] = {
        {"nobody changed it", "BaudRate=9600", "9600", "BaudRate=9600", "9600", "9600", false},
        {"the user changed it", "BaudRate=9600", "9600", "BaudRate=19200", "9600", "19200", true},
        {"the program changed it", "BaudRate=9600", "9600", "BaudRate=9600", "38400", "38400",
         false},
        {"both changed it: the window's", "BaudRate=9600", "9600", "BaudRate=19200", "38400",
         "38400", false},
        {"the user added it", "", "9600", "BaudRate=4800", "9600", "4800", true},
        {"the user took it out", "BaudRate=9600", "9600", "", "9600", "9600", false},
        {"a value the program read differently", "BaudRate=0x2580", "9600", "BaudRate=19200",
         "9600", "19200", true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // TIniFile reads it. An empty atStart leaves a blank line and so no key.
        std::ofstream(file) << "[Comm]\nPort=1\n" << row.atStart << "\n";
        TSettingsEdits edits;
        edits.Remember({{"Comm", "Port", "1"}, {"Comm", "BaudRate", row.heldStart}},
                       host::TIniFile(file));
        std::ofstream(file) << "[Comm]\nPort=1\n" << row.onDisk << "\n";
        std::vector<TProfileEntry> entries{{"Comm", "Port", "1"},
                                           {"Comm", "BaudRate", row.heldNow}};
        const auto kept = edits.KeepEdits(entries, host::TIniFile(file));
        EXPECT_EQ(entries[1].Value, row.written);
        // Port is the same throughout, so an edit to BaudRate must leave its neighbour alone.
        EXPECT_EQ(entries[0].Value, "1");
        EXPECT_EQ(kept, row.kept ? std::vector<std::string>{"[Comm] BaudRate"}
                                 : std::vector<std::string>{});
    }
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(file.c_str());
    ::rmdir(tmpl);
}

} // namespace
