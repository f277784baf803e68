// qevw's command line: what each form asks for, and what is refused with a reason.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    const TRow rows[] = {
        {{}, TAction::Run, "", "", false, false},
        {{"--help"}, TAction::Help, "", "", false, false},
        {{"-h"}, TAction::Help, "", "", false, false},
        {{"--version"}, TAction::Version, "", "", false, false},
        {{"-C", "/srv/qevw"}, TAction::Run, "/srv/qevw", "", false, false},
        {{"--settings-dir=/srv/qevw", "--headless"}, TAction::Run, "/srv/qevw", "", true, false},
        {{"--port", "rfc2217://pi:2000"}, TAction::Run, "", "rfc2217://pi:2000", false, false},
        {{"--user", "--headless"}, TAction::Run, "", "", true, true},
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
        SCOPED_TRACE(text);
        const TCommandLine line = Parse(row.args);
        EXPECT_EQ(line.Action, row.action) << line.Error;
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
    const TCommandLine line = Parse({"-platform", "offscreen", "--headless"});
    ASSERT_EQ(line.Action, TAction::Run) << line.Error;
    EXPECT_EQ(line.QtArgs, (std::vector<std::string>{"-platform", "offscreen"}));
    EXPECT_TRUE(DisplayReachable(line));
    EXPECT_EQ(line.HelpText.rfind("Usage: qevw [options]\n", 0), 0u) << line.HelpText;
    for (const char* option :
         {"--help", "--version", "--settings-dir <DIR>", "--headless", "--port <DEVICE>", "--user"})
        EXPECT_NE(line.HelpText.find(option), std::string::npos) << option;
    EXPECT_EQ(line.HelpText.find("platform"), std::string::npos) << "Qt's own stay hidden";
}

} // namespace
