// qevw's command line: what each form asks for, and what is refused with a reason.
#include "app/service/CommandLine.h"
#include "app/service/StartDirectory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds the arguments as main would get them, with the program's name in front. The pointers in
// argv lead into the strings of args, so the name is inserted before they are gathered and args is
// not changed afterwards. No null pointer ends the array, so the parser has to go by the count.
TCommandLine Parse(std::vector<std::string> args, TProgram program = TProgram::Desktop) {
    args.insert(args.begin(), program == TProgram::Desktop ? "qevw" : "qevwd");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), program);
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
        {{"--trace"}, TAction::Error, "", "", false, false}, // no file
        {{"--frob"}, TAction::Error, "", "", false, false},
        {{"-x"}, TAction::Error, "", "", false, false},
        {{"extra"}, TAction::Error, "", "", false, false},
        {{"-C"}, TAction::Error, "", "", false, false},                 // no directory
        {{"-C", "/a", "--user"}, TAction::Error, "", "", false, false}, // two directories
    };
    for (const TRow& row : rows) {
        // The joined arguments name the row when a check fails.
        std::string text;
        for (const std::string& a : row.args)
            text += a + " ";
        SCOPED_TRACE(text);
        const TCommandLine line = Parse(row.args);
        EXPECT_EQ(line.Action, row.action) << line.Error;
        // For a refused line only the presence of a reason counts here; the exact wordings are
        // compared in the next test.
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

TEST(CommandLineTest, EachFormOfAnOptionAndWhatAMistakeIsToldAs) {
    struct TRow {
        std::vector<std::string> args;
        std::string error; // empty: runs
        std::string dir, port;
    };
    // A value is split off at the first equals sign, so '--port=a=b' gives 'a=b'. A letter with
    // its value attached, as in '-Cd', is read as one unknown name. An unknown option is reported
    // even beside --help. After '--' what follows is an argument, even if it looks like an option,
    // and a lone '-' is one too. '--port=' has a value, though an empty one, so it gets another
    // message than '--port' with nothing after it.
    const TRow rows[] = {
        {{"-settings-dir", "d"}, "", "d", ""}, // one dash names a long option too
        {{"--C=d"}, "", "d", ""},              // and two a one-letter one
        {{"-C=d"}, "", "d", ""},
        {{"--port", "-C"}, "", "", "-C"}, // the next argument is the value, whatever it is
        {{"--port", "a", "--port", "b"}, "", "", "b"}, // the last one counts
        {{"--port=a=b"}, "", "", "a=b"},
        {{"--frob"}, "Unknown option 'frob'.", "", ""},
        {{"-Cd"}, "Unknown option 'Cd'.", "", ""},
        {{"--frob", "-x"}, "Unknown options: frob, x.", "", ""},
        {{"--help", "--frob"}, "Unknown option 'frob'.", "", ""},
        {{"--port"}, "Missing value after '--port'.", "", ""},
        {{"-C"}, "Missing value after '-C'.", "", ""},
        {{"--version=3"}, "Unexpected value after '--version'.", "", ""},
        {{"-h=1"}, "Unexpected value after '-h'.", "", ""},
        {{"--", "--user"}, "unexpected argument '--user'", "", ""},
        {{"-"}, "unexpected argument '-'", "", ""},
        {{"--port="}, "--port needs a device", "", ""},
    };
    for (const TRow& row : rows) {
        std::string text;
        for (const std::string& a : row.args)
            text += a + " ";
        SCOPED_TRACE(text);
        const TCommandLine line = Parse(row.args);
        EXPECT_EQ(line.Error, row.error);
        EXPECT_EQ(line.Action, row.error.empty() ? TAction::Run : TAction::Error);
        // Compared for the refused lines too, where both are expected to stay empty.
        EXPECT_EQ(line.SettingsDir, row.dir);
        EXPECT_EQ(line.Port, row.port);
    }
}

TEST(CommandLineTest, HelpWrapsEachDescriptionBesideTheNamesWithin79Columns) {
    const TCommandLine line = Parse({"--help"});
    // The longest entry, '-C, --settings-dir <DIR>', is 24 characters wide. With two spaces before
    // it and two after, descriptions start 28 characters in, and wrapped lines are indented by the
    // same 28. A new option with a longer entry would move the whole column.
    const std::string expected =
        "Options:\n"
        "  -h, --help                Shows this text and ends.\n"
        "  --version                 Shows the version and ends.\n"
        "  -C, --settings-dir <DIR>  Runs as if started in DIR: the settings file and\n"
        "                            the default drive directory are there (DIR is made\n"
        "                            when missing).\n"
        "  --user                    Runs in the per-user directory\n"
        "                            $XDG_CONFIG_HOME/qevw (~/.config/qevw), made on\n"
        "                            first start; the drives default to ~/qevw, made too.\n"
        "  --headless                No window, no tray icon, no message boxes: every\n"
        "                            message goes to standard error. Also chosen when no\n"
        "                            display can be reached.\n"
        "  --port <DEVICE>           Uses DEVICE as the configured port's device for\n"
        "                            this run (not written back).\n"
        "  --trace <FILE>            Writes the line monitor's trace to FILE for this\n"
        "                            run ([Monitor] TraceFile).\n"
        "  --wait                    When another qevw serves the port, tries it again\n"
        "                            each second until it is free (without --wait the\n"
        "                            program ends at start).\n";
    // The match begins at the newline that ends the preceding text, so adding 2 skips it and the
    // blank line, and the rest starts at 'Options:'. The comparison runs to the end of the text,
    // so nothing may follow the last option.
    const std::size_t options = line.HelpText.find("\n\nOptions:\n");
    ASSERT_NE(options, std::string::npos) << line.HelpText;
    EXPECT_EQ(line.HelpText.substr(options + 2), expected);
}

// --wait takes no value, and each program names itself for the record it leaves.
TEST(CommandLineTest, WaitIsAFlagAndTheProgramIsNamed) {
    EXPECT_FALSE(Parse({}).Wait);
    EXPECT_EQ(Parse({}).Program, "qevw");
    const TCommandLine wait = Parse({"--wait", "--headless"});
    EXPECT_EQ(wait.Action, TAction::Run) << wait.Error;
    EXPECT_TRUE(wait.Wait);
    EXPECT_EQ(Parse({"--wait=1"}).Action, TAction::Error);
    std::vector<std::string> args{"qevwd", "--wait"};
    // These pointers lead into the strings of args, which must stay unchanged until the parser has
    // returned.
    std::vector<char*> argv{args[0].data(), args[1].data()};
    const TCommandLine service = ParseCommandLine(2, argv.data(), TProgram::Service);
    EXPECT_EQ(service.Action, TAction::Run) << service.Error;
    EXPECT_TRUE(service.Wait);
    EXPECT_EQ(service.Program, "qevwd");
}

// The service's own options: a settings file, and the two commands that look at a port.
TEST(CommandLineTest, ServiceFormsAndWhatTheyAskFor) {
    struct TRow {
        std::vector<std::string> args;
        TAction action;
        std::string file, device;
        bool userUnit;
    };
    // --settings cannot stand beside -C or --user, which choose a directory as well. --user-unit
    // is accepted only with --udev-rule, and the two port commands exclude each other. The device
    // of such a command goes into PortDevice; a --port given for a run does not, which is why the
    // first row expects that field empty.
    const TRow rows[] = {
        {{"--settings", "/etc/qevw/ttyUSB0.ini", "--port", "/dev/ttyUSB0"},
         TAction::Run,
         "/etc/qevw/ttyUSB0.ini",
         "",
         false},
        {{"--udev-rule", "/dev/ttyUSB0"}, TAction::UdevRule, "", "/dev/ttyUSB0", false},
        {{"--udev-rule=/dev/ttyUSB0", "--user-unit"}, TAction::UdevRule, "", "/dev/ttyUSB0", true},
        {{"--check-port", "/dev/ttyACM0"}, TAction::CheckPort, "", "/dev/ttyACM0", false},
        {{"--settings"}, TAction::Error, "", "", false},
        {{"--settings="}, TAction::Error, "", "", false},
        {{"--settings", "a.ini", "-C", "/srv"}, TAction::Error, "", "", false},
        {{"--settings", "a.ini", "--user"}, TAction::Error, "", "", false},
        {{"--user-unit"}, TAction::Error, "", "", false},
        {{"--check-port", "/dev/a", "--user-unit"}, TAction::Error, "", "", false},
        {{"--udev-rule", "/dev/a", "--check-port", "/dev/a"}, TAction::Error, "", "", false},
        {{"--udev-rule="}, TAction::Error, "", "", false},
        {{"--check-port"}, TAction::Error, "", "", false},
    };
    for (const TRow& row : rows) {
        std::string text;
        for (const std::string& a : row.args)
            text += a + " ";
        SCOPED_TRACE(text);
        const TCommandLine line = Parse(row.args, TProgram::Service);
        EXPECT_EQ(line.Action, row.action) << line.Error;
        if (row.action == TAction::Error) {
            EXPECT_FALSE(line.Error.empty());
            continue;
        }
        EXPECT_EQ(line.SettingsFile, row.file);
        EXPECT_EQ(line.PortDevice, row.device);
        EXPECT_EQ(line.UserUnit, row.userUnit);
    }
    // The desktop program has none of them.
    for (const char* option : {"--settings=a.ini", "--udev-rule=/dev/a", "--check-port=/dev/a"}) {
        SCOPED_TRACE(option);
        // Each option comes with a value, so a missing one cannot be the reason for the refusal.
        EXPECT_EQ(Parse({option}).Action, TAction::Error);
    }
}

// qevwd's help holds its own options in the same layout; the window's has none of them.
TEST(CommandLineTest, TheServiceHelpListsItsOwnOptionsInTheSameLayout) {
    const std::string help = Parse({"--help"}, TProgram::Service).HelpText;
    const std::string desktop = Parse({"--help"}).HelpText;
    // The spaces around each name belong to the search: they match an entry in the names column
    // and not a mention inside a description.
    for (const char* option : {"  --settings <FILE>  ", "  --udev-rule <DEVICE>  ",
                               "  --user-unit  ", "  --check-port <DEVICE>  "}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos) << help;
        EXPECT_EQ(desktop.find(option), std::string::npos) << desktop;
    }
    EXPECT_EQ(help.find("--headless"), std::string::npos) << help;
    std::size_t at = help.find("\n\nOptions:\n");
    ASSERT_NE(at, std::string::npos) << help;
    // Measures each line from its start to its newline. The search starts on the two newlines
    // before 'Options:', so the first two lengths are 0 and the third is 8, for the heading
    // itself.
    for (std::size_t end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
}

TEST(CommandLineTest, QtsOwnOptionsPassOnAndTheHelpListsOurs) {
    const TCommandLine line = Parse({"-platform", "offscreen", "--headless"});
    ASSERT_EQ(line.Action, TAction::Run) << line.Error;
    // The option and its value are kept as two entries in the order given, ready to be handed on
    // to Qt.
    EXPECT_EQ(line.QtArgs, (std::vector<std::string>{"-platform", "offscreen"}));
    // With a platform chosen no display is looked for, so this holds on a machine without one.
    EXPECT_TRUE(DisplayReachable(line));
    // rfind with position 0 can match only at the very start, so this tests a prefix. The help
    // text is filled in although this line asks for a run.
    EXPECT_EQ(line.HelpText.rfind("Usage: qevw [options]\n", 0), 0u) << line.HelpText;
    for (const char* option :
         {"--help", "--version", "--settings-dir <DIR>", "--headless", "--port <DEVICE>", "--user"})
        EXPECT_NE(line.HelpText.find(option), std::string::npos) << option;
    EXPECT_EQ(line.HelpText.find("platform"), std::string::npos) << "Qt's own stay hidden";
}

} // namespace

namespace {

// Gives each test a new directory under /tmp. The working directory, HOME and XDG_CONFIG_HOME
// belong to the whole process, so they are saved first and put back afterwards; otherwise later
// tests would run with this one's values.
class StartDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/qevw-startdir-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        FOldDir = cwd;
        FOldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // Remembers whether the variable existed at all, since an empty value and an unset
        // variable both end up as an empty string in FOldConfig.
        FHadConfig = config != nullptr;
        FOldConfig = config ? config : "";
    }
    void TearDown() override {
        // The test may have left the process inside the temporary tree, so it steps out before the
        // tree is removed.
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
    // With -C one directory serves for both settings and drives, and missing parents are made.
    // With --user they part: the drives go to the home directory whatever XDG_CONFIG_HOME says.
    // 'ABS' stands for an absolute path below the root, which is known only at run time.
    const TRow rows[] = {
        {{"-C", "cfg/deep"}, nullptr, "cfg/deep", "cfg/deep"},
        {{"--user"}, nullptr, "home/.config/qevw", "home/qevw"},
        {{"--user"}, "xdg", "home/.config/qevw", "home/qevw"}, // relative: ignored
        {{"--user"}, "ABS", "abs/qevw", "home/qevw"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.args.back() + (row.config ? std::string(" ") + row.config : ""));
        // EnterStartDirectory moves the process, and a relative -C counts from where it is, so
        // each row starts from the root again.
        ASSERT_EQ(::chdir(FRoot.c_str()), 0);
        ::setenv("HOME", (FRoot + "/home").c_str(), 1);
        if (row.config == nullptr)
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME",
                     std::string(row.config) == "ABS" ? (FRoot + "/abs").c_str() : row.config, 1);
        std::string error;
        const auto dirs = EnterStartDirectory(Parse(row.args), error);
        ASSERT_TRUE(dirs) << error;
        EXPECT_EQ(dirs->SettingsDir, FRoot + "/" + row.settings);
        EXPECT_EQ(dirs->DriveDefault, FRoot + "/" + row.drives);
        // current_path gives an absolute path with links resolved, so SettingsDir has to be in
        // that form too.
        EXPECT_EQ(fs::current_path().string(), dirs->SettingsDir);
        EXPECT_TRUE(fs::is_directory(dirs->DriveDefault));
    }
    // Without either: where it was started, for both.
    ASSERT_EQ(::chdir(FRoot.c_str()), 0);
    std::string error;
    const auto plain = EnterStartDirectory(Parse({}), error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->SettingsDir, FRoot);
    EXPECT_EQ(plain->DriveDefault, FRoot);
    // A file in the way is a clear error.
    std::ofstream(FRoot + "/file") << "x";
    // A plain file can be neither entered nor made into a directory, so no result comes back and
    // the reason has to name the path.
    EXPECT_FALSE(EnterStartDirectory(Parse({"-C", FRoot + "/file"}), error));
    EXPECT_NE(error.find(FRoot + "/file"), std::string::npos) << error;
}

// --settings FILE: its directory is entered and made; the drives go to the state directory
// systemd gives, else beside the file, but never to the root directory.
TEST_F(StartDirectoryTest, ASettingsFileGoesWithTheStateDirectory) {
    namespace fs = std::filesystem;
    // The fixture does not look after this variable, so the test does. The value is copied at
    // once, because a later setenv may invalidate the pointer getenv gave.
    const char* oldState = std::getenv("STATE_DIRECTORY");
    const std::optional<std::string> keptState =
        oldState != nullptr ? std::optional<std::string>(oldState) : std::nullopt;
    struct TRow {
        std::string file;     // relative to the root, or absolute
        const char* state;    // STATE_DIRECTORY, "ROOT/" standing for the root; nullptr: unset
        std::string settings; // the directory entered, relative to the root; empty: refused
        std::string drives;   // relative to the root
        std::string errorPart;
    };
    // Of a colon-separated list the first directory counts, and a relative one is ignored.
    // 'etc/../conf' is entered as 'conf'. Two rows would put the drives into the root directory,
    // one through the file's own place and one through the state directory, and both are refused.
    // The last row relies on the earlier ones: they have made 'etc', so it names an existing
    // directory.
    const TRow rows[] = {
        {"etc/qevw/ttyUSB0.ini", "ROOT/state/ttyUSB0:ROOT/other", "etc/qevw", "state/ttyUSB0", ""},
        {"etc/qevw/ttyUSB0.ini", nullptr, "etc/qevw", "etc/qevw", ""},
        {"etc/../conf/line.ini", "relative/state", "conf", "conf", ""}, // not systemd's
        {"/qevw-startdir-test.ini", nullptr, "", "", "would default to /"},
        {"etc/qevw/a.ini", "/", "", "", "would default to /"},
        {"etc/qevw/", nullptr, "", "", "names a directory"},
        {"etc", nullptr, "", "", "names a directory"},
    };
    // Started in the home directory, which holds no QevW.Ini: the file named is what is lent
    // from, so nothing is "not lent".
    ::setenv("HOME", FRoot.c_str(), 1);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.file + " " + (row.state ? row.state : "(unset)"));
        ASSERT_EQ(::chdir(FRoot.c_str()), 0);
        if (row.state == nullptr) {
            ::unsetenv("STATE_DIRECTORY");
        } else {
            std::string state = row.state;
            // Searches again from the start after each replacement, so both entries of a list are
            // filled in; 5 is the length of 'ROOT/'.
            for (std::size_t at; (at = state.find("ROOT/")) != std::string::npos;)
                state.replace(at, 5, FRoot + "/");
            ::setenv("STATE_DIRECTORY", state.c_str(), 1);
        }
        std::string error;
        const auto dirs =
            EnterStartDirectory(Parse({"--settings", row.file}, TProgram::Service), error);
        if (row.settings.empty()) {
            EXPECT_FALSE(dirs);
            EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(dirs) << error;
        EXPECT_EQ(dirs->SettingsDir, FRoot + "/" + row.settings);
        // The expected path is the entered directory plus the bare file name, so
        // 'etc/../conf/line.ini' must come back as 'conf/line.ini' below the root.
        EXPECT_EQ(dirs->SettingsFile,
                  FRoot + "/" + row.settings + "/" + fs::path(row.file).filename().string());
        EXPECT_EQ(dirs->DriveDefault, FRoot + "/" + row.drives);
        EXPECT_EQ(fs::current_path().string(), dirs->SettingsDir);
        EXPECT_TRUE(fs::is_directory(dirs->DriveDefault));
        EXPECT_FALSE(fs::exists(dirs->SettingsFile)) << "only the service writes it";
        EXPECT_EQ(dirs->NotLent, "");
    }
    // The refused row that named a file directly under / must not have left one there.
    EXPECT_FALSE(fs::exists("/qevw-startdir-test.ini"));
    if (keptState)
        ::setenv("STATE_DIRECTORY", keptState->c_str(), 1);
    else
        ::unsetenv("STATE_DIRECTORY");
}

// A listening socket that stands for a display server; closed, nothing answers there. What
// it says to each connection: an X server's first reply byte, other bytes (a stale ssh
// forward's peer), or nothing.
enum class TAnswer { X, Garbage, Nothing };

// Listens from construction on and answers from a thread of its own until Close. Binding can fail,
// so Ok has to be checked before the address is used. It is not copyable because it owns a
// descriptor and a thread, and that thread works on this very object.
class TListener {
public:
    // A local socket at path (in the abstract namespace when abstract).
    TListener(const std::string& path, bool abstract, TAnswer answer = TAnswer::X)
        : FAnswer(answer) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // A name in the abstract namespace begins with a zero byte. The zeroed structure already
        // has it, so the path is copied in from byte 1; it has to fit into what is left of
        // sun_path.
        const std::size_t at = abstract ? 1 : 0;
        path.copy(a.sun_path + at, path.size());
        FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only the bytes in use are counted, since trailing zeros would become part of an abstract
        // name. For '/tmp/.X11-unix/X4123' on Linux that is 2 for the family, 1 for the zero byte
        // and 20 for the text, 23 in all.
        Listen(reinterpret_cast<sockaddr*>(&a),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size()));
    }
    // TCP on loopback, on a port the system picks.
    explicit TListener(TAnswer answer = TAnswer::X) : FAnswer(answer) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Listen(reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at 0 for the system to choose, so it is known only after binding and
        // is read back here.
        socklen_t size = sizeof a;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &size);
        FPort = ntohs(a.sin_port);
    }
    ~TListener() { Close(); }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;
    bool Ok() const { return FOk; }
    int Port() const { return FPort; }
    // The order matters: the shutdown makes the waiting accept fail, the thread then leaves its
    // loop and is joined, and only then is the descriptor closed. Closed earlier, its number could
    // be given to another file while the thread still used it. A second call does nothing, so the
    // destructor may follow an explicit Close.
    void Close() {
        if (FFd >= 0)
            ::shutdown(FFd, SHUT_RDWR); // wakes the accept
        if (FServer.joinable())
            FServer.join();
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    void Listen(const sockaddr* a, socklen_t size) {
        // Stops at the first step that fails, and the thread is started only for a socket that
        // really listens.
        FOk = FFd >= 0 && ::bind(FFd, a, size) == 0 && ::listen(FFd, 4) == 0;
        if (FOk)
            FServer = std::thread([this] { Serve(); });
    }
    // Runs on the server thread and takes one connection at a time, until accept fails because
    // Close has shut the socket down.
    void Serve() {
        for (int client; (client = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            // 12 bytes is the fixed part of an X client's opening request. recv may deliver it in
            // pieces, so the loop gathers them; it ends early when the client closes or an error
            // occurs. Until then the thread waits here, and Close waits with it.
            unsigned char setup[12];
            std::size_t got = 0;
            for (ssize_t n; got < sizeof setup &&
                            (n = ::recv(client, setup + got, sizeof setup - got, 0)) > 0;)
                got += static_cast<std::size_t>(n);
            // Success, as an X server that needs no authorization answers; or an ssh banner.
            const std::string reply = FAnswer == TAnswer::X ? std::string("\x01\x00\x0B\x00", 4)
                                      : FAnswer == TAnswer::Garbage ? "SSH-2.0-OpenSSH_9.2\r\n"
                                                                    : "";
            // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE, which would
            // end the whole test program.
            if (!reply.empty())
                (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            else
                ::shutdown(client, SHUT_RD); // holds the connection, says nothing
            // Kept open until the server ends: closing here would show the client a hang-up where
            // the silent case needs a connection that just says nothing.
            FClients.push_back(client);
        }
        for (int client : FClients)
            ::close(client);
    }
    TAnswer FAnswer;
    int FFd = -1;
    int FPort = 0;
    bool FOk = false;
    std::thread FServer;
    std::vector<int> FClients; // the server thread's alone
};

// The environment for one row, put back afterwards.
class TEnvironment {
public:
    // An empty value means unset, so a row cannot ask for a variable that is set but empty. A name
    // may be given only once: the old values are put back front to back, and for a repeated name
    // the last one saved would be the changed value.
    TEnvironment(std::vector<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            // Copied into a string below before the variable is changed, as the change may
            // invalidate this pointer.
            const char* old = std::getenv(name);
            FOld.emplace_back(name,
                              old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        }
    }
    ~TEnvironment() {
        for (const auto& [name, value] : FOld)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

private:
    // The names are kept as plain pointers, so they have to outlive this object, as string
    // literals do. No value means the variable was unset and is to be unset again.
    std::vector<std::pair<const char*, std::optional<std::string>>> FOld;
};

// Qt aborts on a display it cannot reach: a display is reachable only where a server takes
// the connection, whichever way the display names it.
TEST(CommandLineTest, ADisplayIsReachableOnlyWhereAServerAnswers) {
    using TState = TDisplay::TState;
    // A display number no server of this machine has.
    int number = 4000 + static_cast<int>(::getpid() % 1000);
    // The first number depends on the process, so test programs running side by side rarely meet:
    // process 12345 starts at 4345, and if that name is taken it tries 4352 next. An abstract name
    // needs no /tmp/.X11-unix directory.
    auto local = std::make_unique<TListener>("/tmp/.X11-unix/X" + std::to_string(number), true);
    for (; !local->Ok() && number < 9000; number += 7)
        local = std::make_unique<TListener>("/tmp/.X11-unix/X" + std::to_string(number), true);
    ASSERT_TRUE(local->Ok());
    const std::string x = ":" + std::to_string(number);
    TListener tcp;
    ASSERT_TRUE(tcp.Ok());
    ASSERT_GT(tcp.Port(), 6000);
    const std::string overTcp = "127.0.0.1:" + std::to_string(tcp.Port() - 6000) + ".0";
    char dir[] = "/tmp/qevw-display-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Given as an absolute path, so the socket is found without XDG_RUNTIME_DIR.
    const std::string wayland = std::string(dir) + "/wayland-0";
    TListener waylandServer(wayland, false);
    ASSERT_TRUE(waylandServer.Ok());

    struct TRow {
        const char* what;
        std::string display, waylandDisplay, platform;
        std::vector<std::string> args;
        TState state;
        std::string name;
    };
    // The name is filled in only for an unreachable display and says which one was meant. -display
    // goes before DISPLAY in both directions: it rescues the malformed ':1x', and it fails beside
    // a good one. A chosen platform, from the variable or the option, counts as reachable without
    // a look at DISPLAY, even when it is xcb.
    const std::vector<TRow> rows = {
        {"none set", "", "", "", {}, TState::None, ""},
        {"a local X server", x, "", "", {}, TState::Reachable, ""},
        {"a local X server with a screen", x + ".0", "", "", {}, TState::Reachable, ""},
        {"an X server over TCP", overTcp, "", "", {}, TState::Reachable, ""},
        {"a Wayland server", "", wayland, "", {}, TState::Reachable, ""},
        {"-display names the server", ":1x", "", "", {"-display", x}, TState::Reachable, ""},
        {"-display names none", x, "", "", {"-display", x + "1"}, TState::Unreachable, x + "1"},
        {"a platform chosen", ":99999", "", "offscreen", {}, TState::Reachable, ""},
        {"-platform chosen", ":99999", "", "", {"-platform", "xcb"}, TState::Reachable, ""},
        {"no such Wayland socket", "", wayland + "x", "", {}, TState::Unreachable, wayland + "x"},
        {"not a display", "nothing", "", "", {}, TState::Unreachable, "nothing"},
    };
    const auto check = [](const TRow& row) {
        SCOPED_TRACE(row.what);
        // All three variables are set or cleared for each row, so the session that runs the tests
        // cannot lend its own display. They are put back when the lambda returns.
        TEnvironment env({{"DISPLAY", row.display},
                          {"WAYLAND_DISPLAY", row.waylandDisplay},
                          {"QT_QPA_PLATFORM", row.platform}});
        const TDisplay found = FindDisplay(Parse(row.args));
        EXPECT_EQ(found.State, row.state);
        EXPECT_EQ(found.Name, row.name);
    };
    for (const TRow& row : rows)
        check(row);
    // The same names once their servers are gone.
    local->Close();
    tcp.Close();
    // Closing leaves the socket file in the directory, so the row below meets a path that exists
    // but has no listener, unlike the misspelt path above.
    waylandServer.Close();
    // A port that takes the connection but is no X server: what it says, or its silence.
    for (const TAnswer answer : {TAnswer::Garbage, TAnswer::Nothing}) {
        // The silent listener holds its connection until it is destroyed, which is after the
        // check, so FindDisplay has to stop waiting by itself.
        TListener notX(answer);
        ASSERT_TRUE(notX.Ok());
        ASSERT_GT(notX.Port(), 6000);
        const std::string forward = "127.0.0.1:" + std::to_string(notX.Port() - 6000);
        check({answer == TAnswer::Garbage ? "TCP that answers no X" : "TCP that answers nothing",
               forward,
               "",
               "",
               {},
               TState::Unreachable,
               forward});
    }
    // In the last row both variables are set and both servers are gone; the name reported is the
    // one from DISPLAY.
    for (const TRow& row :
         {TRow{"the local X server gone", x, "", "", {}, TState::Unreachable, x},
          TRow{"the TCP X server gone", overTcp, "", "", {}, TState::Unreachable, overTcp},
          TRow{"the Wayland server gone", "", wayland, "", {}, TState::Unreachable, wayland},
          TRow{"X named first", x, wayland, "", {}, TState::Unreachable, x}})
        check(row);
    std::filesystem::remove_all(dir);
}

} // namespace
