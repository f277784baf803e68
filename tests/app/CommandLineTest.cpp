// qevw's command line: what each form asks for, and what is refused with a reason.
#include "app/CommandLine.h"
#include "app/StartDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Takes args by value because argv points into these strings: they have to stay alive and in place
// for the whole call. The program name goes in first, since an insert after the pointers were
// gathered could move the strings and leave argv dangling.
TCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "qevw");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

using TAction = TCommandLine::TAction;

TEST(CommandLineTest, FormsAndWhatTheyAskFor) {
    struct TRow {
        std::vector<std::string> args;
        TAction action;
        std::string dir, port;
        bool headless, user;
    };
    // These rows are only parsed, never entered, so /srv/qevw need not exist. In the Error rows
    // the last four values are fillers that the loop doesn't compare.
    const TRow rows[] = {
        {{}, TAction::Run, "", "", false, false},
        {{"--help"}, TAction::Help, "", "", false, false},
        {{"-h"}, TAction::Help, "", "", false, false},
        {{"--version"}, TAction::Version, "", "", false, false},
        {{"-C", "/srv/qevw"}, TAction::Run, "/srv/qevw", "", false, false},
        {{"--settings-dir=/srv/qevw", "--headless"}, TAction::Run, "/srv/qevw", "", true, false},
        {{"--port", "rfc2217://pi:2000"}, TAction::Run, "", "rfc2217://pi:2000", false, false},
        {{"--user", "--headless"}, TAction::Run, "", "", true, true},
        {{"--trace"}, TAction::Error, "", "", false, false}, // no file
        {{"--frob"}, TAction::Error, "", "", false, false},
        {{"-x"}, TAction::Error, "", "", false, false},
        {{"extra"}, TAction::Error, "", "", false, false},
        {{"-C"}, TAction::Error, "", "", false, false},                 // no directory
        {{"-C", "/a", "--user"}, TAction::Error, "", "", false, false}, // two directories
    };
    for (const TRow& row : rows) {
        std::string text;
        for (const std::string& a : row.args)
            text += a + " ";
        // Names the row in a failure message by its joined arguments; the row without arguments
        // shows as an empty trace.
        SCOPED_TRACE(text);
        const TCommandLine line = Parse(row.args);
        EXPECT_EQ(line.Action, row.action) << line.Error;
        // A refused line must give a reason, but its wording is left open. The other fields are
        // not looked at.
        if (row.action == TAction::Error) {
            EXPECT_FALSE(line.Error.empty());
            continue;
        }
        EXPECT_EQ(line.SettingsDir, row.dir);
        EXPECT_EQ(line.Port, row.port);
        EXPECT_EQ(line.Headless, row.headless);
        EXPECT_EQ(line.User, row.user);
    }
}

TEST(CommandLineTest, QtsOwnOptionsPassOnAndTheHelpListsOurs) {
    // A lone -x or extra is refused in the table above, while -platform and its value must both
    // come through in QtArgs, in order and without --headless.
    const TCommandLine line = Parse({"-platform", "offscreen", "--headless"});
    ASSERT_EQ(line.Action, TAction::Run) << line.Error;
    EXPECT_EQ(line.QtArgs, (std::vector<std::string>{"-platform", "offscreen"}));
    EXPECT_TRUE(DisplayReachable(line));
    // rfind from position 0 can match only at the start, so this checks that the help begins with
    // the usage line.
    EXPECT_EQ(line.HelpText.rfind("Usage: qevw [options]\n", 0), 0u) << line.HelpText;
    for (const char* option :
         {"--help", "--version", "--settings-dir <DIR>", "--headless", "--port <DEVICE>", "--user"})
        EXPECT_NE(line.HelpText.find(option), std::string::npos) << option;
    // Searches the whole help text, so the word may not appear in the description of another
    // option either.
    EXPECT_EQ(line.HelpText.find("platform"), std::string::npos) << "Qt's own stay hidden";
}

} // namespace

namespace {

// Entering a start directory changes the working directory, and the tests set HOME and
// XDG_CONFIG_HOME. All three belong to the process, so the fixture saves them and puts them back
// for the tests that follow.
class StartDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qevw-startdir-XXXXXX";
        // mkdtemp writes the unique name over the X's, so the template has to be a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        FOldDir = cwd;
        FOldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // Remembers unset apart from empty, so that TearDown can unset the variable again.
        FHadConfig = config != nullptr;
        FOldConfig = config ? config : "";
    }
    void TearDown() override {
        // Leaves the temporary tree before it is removed, as the test ends with its working
        // directory inside it.
        ASSERT_EQ(::chdir(FOldDir.c_str()), 0);
        ::setenv("HOME", FOldHome.c_str(), 1);
        if (FHadConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(FRoot);
    }
    std::string FRoot, FOldDir, FOldHome, FOldConfig;
    bool FHadConfig = false;
};

TEST_F(StartDirectoryTest, EachFormEntersAndMakesItsDirectories) {
    namespace fs = std::filesystem;
    struct TRow {
        std::vector<std::string> args;
        const char* config;           // XDG_CONFIG_HOME, nullptr: unset
        std::string settings, drives; // relative to the root
    };
    // The rows share one root: the first --user row has to make home and everything below it,
    // while the next finds the same directories already there.
    const TRow rows[] = {
        {{"-C", "cfg/deep"}, nullptr, "cfg/deep", "cfg/deep"},
        {{"--user"}, nullptr, "home/.config/qevw", "home/qevw"},
        {{"--user"}, "xdg", "home/.config/qevw", "home/qevw"}, // relative: ignored
        {{"--user"}, "ABS", "abs/qevw", "home/qevw"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.args.back() + (row.config ? std::string(" ") + row.config : ""));
        // The previous row left the process in its settings directory, and the relative cfg/deep
        // must resolve against the root again.
        ASSERT_EQ(::chdir(FRoot.c_str()), 0);
        ::setenv("HOME", (FRoot + "/home").c_str(), 1);
        // ABS is a marker for an absolute path under the root, so its row gives abs/qevw; other
        // values are set as they stand.
        if (row.config == nullptr)
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME",
                     std::string(row.config) == "ABS" ? (FRoot + "/abs").c_str() : row.config, 1);
        std::string error;
        const auto dirs = EnterStartDirectory(Parse(row.args), error);
        ASSERT_TRUE(dirs) << error;
        // The result is absolute even where the argument was relative: cfg/deep comes back as the
        // root plus /cfg/deep.
        EXPECT_EQ(dirs->SettingsDir, FRoot + "/" + row.settings);
        EXPECT_EQ(dirs->DriveDefault, FRoot + "/" + row.drives);
        EXPECT_EQ(fs::current_path().string(), dirs->SettingsDir);
        EXPECT_TRUE(fs::is_directory(dirs->DriveDefault));
    }
    // Without either: where it was started, for both.
    ASSERT_EQ(::chdir(FRoot.c_str()), 0);
    std::string error;
    // HOME and XDG_CONFIG_HOME still hold the last row's values here, so this also shows that they
    // play no part without --user.
    const auto plain = EnterStartDirectory(Parse({}), error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->SettingsDir, FRoot);
    EXPECT_EQ(plain->DriveDefault, FRoot);
    // A file in the way is a clear error.
    std::ofstream(FRoot + "/file") << "x";
    EXPECT_FALSE(EnterStartDirectory(Parse({"-C", FRoot + "/file"}), error));
    EXPECT_NE(error.find(FRoot + "/file"), std::string::npos) << error;
}

} // namespace
