// qevwd, the service without a window, run as a service manager runs it: its line a
// pseudo-terminal, the pocket computer's driver on the other end.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using qevw::pocket::TPocketDriver;
using qevw::testsupport::Contains;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::WaitFor;

// The service manager's end of NOTIFY_SOCKET: a datagram socket the test binds, each
// datagram one notice.
class TNotifySocket {
public:
    explicit TNotifySocket(std::string path) : FPath(std::move(path)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        FPath.copy(a.sun_path, sizeof a.sun_path - 1);
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        FOk = FFd >= 0 && FPath.size() < sizeof a.sun_path &&
              ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TNotifySocket() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;
    bool Ok() const { return FOk; }
    const std::string& Path() const { return FPath; }
    // Notices until one holds part, or the limit has passed; each one received is kept.
    bool WaitFor(const std::string& part,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; FLooked < FNotices.size(); ++FLooked)
                if (Contains(FNotices[FLooked], part)) {
                    ++FLooked;
                    return true;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            if (n > 0)
                FNotices.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::vector<std::string>& Notices() const { return FNotices; }
    std::string All() const {
        std::string text;
        for (const std::string& n : FNotices)
            text += "[" + n + "] ";
        return text;
    }

private:
    std::string FPath;
    int FFd = -1;
    bool FOk = false;
    std::vector<std::string> FNotices;
    std::size_t FLooked = 0; // WaitFor looks on from here
};

class QevwdTest : public TProgramRunTest {
protected:
    QevwdTest() : TProgramRunTest("qevwd") {}

    void WriteSettings(const std::string& dir) const {
        std::ofstream(dir + "/QevW.Ini")
            << "[Devices]\nCOM1=" << FPty.SlavePath << "\n[Comm]\nParity=0\n";
    }
    // env adds to the child's environment; what systemd would give is left out unless named.
    std::unique_ptr<TChild> Start(std::vector<std::string> argv, const std::string& dir,
                                  std::vector<std::string> env = {}) {
        for (const char* unset :
             {"LC_ALL=C.UTF-8", "STATE_DIRECTORY=", "NOTIFY_SOCKET=", "JOURNAL_STREAM="}) {
            const std::string name(unset, std::strchr(unset, '=') + 1);
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
                env.push_back(unset);
        }
        return std::make_unique<TChild>(std::move(argv), env, dir,
                                        TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    }
    std::unique_ptr<TChild> StartServing(std::vector<std::string> argv, const std::string& dir,
                                         TPocketDriver& pocket) {
        auto child = Start(std::move(argv), dir);
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << Err();
        EXPECT_TRUE(FirstContact(pocket)) << Err();
        return child;
    }
};

// While it serves, nothing of a window system, nor Qt at all, is in its address space.
TEST_F(QevwdTest, ServesWithNoWindowLibraryMapped) {
    WriteSettings(FDir);
    TPocketDriver pocket(FPty.Master);
    auto qevwd = StartServing({QEVWD_PATH}, FDir, pocket);
    const std::string maps = ReadAll("/proc/" + std::to_string(qevwd->Pid()) + "/maps");
    ASSERT_TRUE(Contains(maps, "qevwd")) << maps;
    for (const char* library : {"libQt6Core", "libQt6Gui", "libQt6Widgets", "libQt6DBus", "libicu",
                                "libX11", "libxcb", "libEGL", "libGL", "libOpenGL", "libfontconfig",
                                "libfreetype", "libharfbuzz", "libwayland"}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(Contains(maps, std::string("/") + library)) << maps;
    }
    EXPECT_TRUE(pocket.DiskFree(1).ok);
    qevwd->Signal(SIGTERM);
    EXPECT_EQ(qevwd->Wait(), 0) << Err();
    EXPECT_TRUE(Contains(ReadAll(FDir + "/QevW.Ini"), "Dir-A=" + FDir))
        << ReadAll(FDir + "/QevW.Ini");
}

// The same start, the same commands and the same end leave the same settings file, the same
// status and the same lines on standard output as the desktop program without a window.
TEST_F(QevwdTest, RunsAsTheDesktopProgramWithoutAWindowDoes) {
    struct TRun {
        int status = -1;
        std::string settings, out;
    };
    auto run = [&](std::vector<std::string> argv, const std::string& name) {
        TRun result;
        const std::string dir = FDir + "/" + name;
        EXPECT_TRUE(std::filesystem::create_directory(dir));
        WriteSettings(dir);
        {
            TPocketDriver pocket(FPty.Master);
            auto child = StartServing(std::move(argv), dir, pocket);
            EXPECT_TRUE(pocket.DiskFree(0).ok);
            child->Signal(SIGTERM);
            result.status = child->Wait();
        }
        result.settings = ReadAll(dir + "/QevW.Ini");
        result.out = Out();
        // The directory is each run's own; everything else must match.
        for (std::string* text : {&result.settings, &result.out})
            for (std::size_t at; (at = text->find(dir)) != std::string::npos;)
                text->replace(at, dir.size(), "DIR");
        return result;
    };
    const TRun desktop = run({QEVW_PATH, "--headless"}, "desktop");
    const TRun service = run({QEVWD_PATH}, "service");
    EXPECT_EQ(service.status, 0);
    EXPECT_EQ(service.status, desktop.status);
    EXPECT_EQ(service.settings, desktop.settings);
    EXPECT_EQ(service.out, desktop.out);
    EXPECT_FALSE(Contains(service.out, "COM1 (" + FPty.SlavePath + ")")) << service.out;
    EXPECT_TRUE(Contains(Err(), "COM1 (" + FPty.SlavePath + ") を開きました\n")) << Err();
}

// Started in the home directory or /, which hold no settings file, it lends neither: it runs
// as --user does and says so; a settings file there, or -C, lends it. Every start says which
// directories it lends, and a drive's directory that is missing.
TEST_F(QevwdTest, TheHomeDirectoryIsLentOnlyWhenAsked) {
    const std::string home = FDir + "/home";
    std::filesystem::create_directory(home);
    const auto startIn = [&](std::vector<std::string> args, const std::string& dir) {
        std::filesystem::remove(FDir + "/err.txt");
        args.insert(args.begin(), QEVWD_PATH);
        args.insert(args.end(), {"--port", FPty.SlavePath});
        auto child = std::make_unique<TChild>(
            args, std::vector<std::string>{"LC_ALL=C.UTF-8", "HOME=" + home, "XDG_CONFIG_HOME="},
            dir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << Err();
        child->Signal(SIGTERM);
        EXPECT_EQ(child->Wait(), 0) << Err();
        return Err();
    };
    const std::string config = home + "/.config/qevw";
    const std::string drives = home + "/qevw";
    const std::string lentAsUser =
        "貸し出すディレクトリ: A: " + drives + "  B: " + drives + "  C: " + drives + "\n";
    std::string err = startIn({}, home);
    EXPECT_EQ(err.rfind(home +
                            " はホームディレクトリか / で QevW.Ini がないので貸し出しません: "
                            "--user と同じく設定は " +
                            config + "、ドライブは " + drives + " です (貸し出すには -C " + home +
                            " か " + home + "/QevW.Ini)\n" + lentAsUser,
                        0),
              0u)
        << err;
    EXPECT_FALSE(std::filesystem::exists(home + "/QevW.Ini"));
    EXPECT_TRUE(Contains(ReadAll(config + "/QevW.Ini"), "Dir-A=" + drives + "\n"));

    // -C, or a settings file of its own, lends it.
    err = startIn({"-C", home}, FDir);
    EXPECT_FALSE(Contains(err, "貸し出しません")) << err;
    EXPECT_TRUE(Contains(err, "貸し出すディレクトリ: A: " + home + "  ")) << err;
    err = startIn({}, home);
    EXPECT_FALSE(Contains(err, "貸し出しません")) << err;
    EXPECT_TRUE(Contains(err, "貸し出すディレクトリ: A: " + home + "  ")) << err;

    // A drive's directory that does not exist: said with the next step, and what is lent.
    std::ofstream(home + "/QevW.Ini") << "[Qev on Win32]\nDir-B=" << FDir << "/gone\n";
    err = startIn({}, home);
    EXPECT_TRUE(Contains(err, "ドライブ B: のディレクトリ " + FDir +
                                  "/gone がありません (代わりに " + home +
                                  " を貸し出します): 作るか、ウィンドウか QevW.Ini の "
                                  "Dir-B で別のディレクトリを選んでください\n"))
        << err;
    // In English: the same lines.
    std::filesystem::remove(FDir + "/err.txt");
    {
        TChild child({QEVWD_PATH, "-C", home, "--port", FPty.SlavePath},
                     {"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, FDir,
                     TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        EXPECT_TRUE(WaitFor([&] { return child.Holds(FPty.SlavePath); })) << Err();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << Err();
    }
    EXPECT_TRUE(Contains(Err(), "drive B:'s directory " + FDir + "/gone does not exist (" + home +
                                    " is lent instead): make it, or choose another directory in "
                                    "the window or with Dir-B in QevW.Ini\nlending A: " +
                                    home + "  B: " + home + "  C: " + home + "\n"))
        << Err();
}

// Its own options: those of the desktop program without a window, and nothing of Qt's or
// of the window's.
TEST_F(QevwdTest, TakesTheServiceOptionsOnly) {
    struct TRow {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const TRow rows[] = {
        {{"--help"}, 0, "Usage: qevwd [options]", ""},
        {{"-h"}, 0, "--trace <FILE>", ""},
        {{"--version"}, 0, "qevwd ", ""},
        {{"--headless"}, 2, "", "qevwd: Unknown option 'headless'."},
        {{"-platform", "offscreen"}, 2, "", "qevwd: Unknown option 'platform'."},
        {{"-C", FDir, "--user"}, 2, "", "-C and --user each choose the directory"},
        {{"extra"}, 2, "", "unexpected argument 'extra'"},
        {{"--settings", FDir + "/a.ini", "-C", FDir}, 2, "", "each choose the settings"},
        {{"--user-unit"}, 2, "", "--user-unit goes with --udev-rule"},
        {{"--udev-rule", "/dev/a", "--check-port", "/dev/a"}, 2, "", "two commands"},
        {{"--settings", FDir}, 1, "", "names a directory, not a file: " + FDir},
        // The settings would be in FDir, the drives in the root directory: refused.
        {{"--settings", FDir + "/a.ini", "STATE_DIRECTORY=/"}, 1, "", "would default to /"},
        {{"--check-port", FDir + "/none"}, 1, FDir + "/none cannot be served", ""},
        {{"--udev-rule", FDir + "/none"}, 1, "", FDir + "/none"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.args.front());
        std::vector<std::string> argv{QEVWD_PATH}, env;
        for (const std::string& a : row.args)
            (a.rfind("STATE_DIRECTORY=", 0) == 0 ? env : argv).push_back(a);
        auto child = Start(argv, FDir, env);
        EXPECT_EQ(child->Wait(), row.status);
        EXPECT_TRUE(Contains(Out(), row.out)) << Out();
        EXPECT_TRUE(Contains(Err(), row.err)) << Err();
        if (row.args.front() == "--help") {
            EXPECT_FALSE(Contains(Out(), "headless")) << Out();
        }
    }
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(FDir + "/QevW.Ini", ec)) << "an ending option wrote";
    EXPECT_FALSE(std::filesystem::exists(FDir + "/a.ini", ec)) << "a refused start wrote";
}

// As the system unit runs it: the settings file it names is made at start, with the drives
// in the state directory systemd gives, or without one beside the file, which the pocket
// computer then cannot reach; nothing else is left beside it.
TEST_F(QevwdTest, ASettingsFileOfItsOwnIsMadeAtStart) {
    namespace fs = std::filesystem;
    for (const bool stateDirectory : {true, false}) {
        SCOPED_TRACE(stateDirectory ? "STATE_DIRECTORY" : "no STATE_DIRECTORY");
        const std::string root = FDir + (stateDirectory ? "/state-run" : "/plain-run");
        const std::string settings = root + "/etc/qevw/LINE.INI";
        const std::string drives = stateDirectory ? root + "/state" : root + "/etc/qevw";
        std::vector<std::string> env;
        if (stateDirectory)
            env.push_back("STATE_DIRECTORY=" + drives);
        TPocketDriver pocket(FPty.Master);
        auto qevwd =
            Start({QEVWD_PATH, "--settings", settings, "--port", FPty.SlavePath}, FDir, env);
        ASSERT_TRUE(WaitFor([&] { return qevwd->Holds(FPty.SlavePath); })) << Err();
        ASSERT_TRUE(FirstContact(pocket)) << Err();
        // Written at start, not only at the close.
        const std::string first = ReadAll(settings);
        EXPECT_TRUE(Contains(first, "Dir-A=" + drives + "\n")) << first;
        EXPECT_FALSE(Contains(first, FPty.SlavePath)) << "the port of this run is not written";
        EXPECT_TRUE(pocket.Create(3, 0, 0x20, qevw::pocket::PackName("NEW.TXT")).ok);
        EXPECT_TRUE(pocket.Close(3).ok);
        EXPECT_FALSE(pocket.Open(4, 0, 0x01, qevw::pocket::PackName("LINE.INI")).ok);
        qevwd->Signal(SIGTERM);
        EXPECT_EQ(qevwd->Wait(), 0) << Err();
        EXPECT_TRUE(fs::exists(drives + "/NEW.TXT"));
        EXPECT_TRUE(Contains(ReadAll(settings), "Dir-A=" + drives + "\n"));
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(fs::path(settings).parent_path()))
            beside.push_back(entry.path().filename().string());
        std::sort(beside.begin(), beside.end());
        const std::vector<std::string> expected =
            stateDirectory ? std::vector<std::string>{"LINE.INI"}
                           : std::vector<std::string>{"LINE.INI", "NEW.TXT"};
        EXPECT_EQ(beside, expected);
    }
}

// The port check of a port qevwd serves names it and fails; once it is free, it passes.
TEST_F(QevwdTest, ThePortCheckNamesTheServiceThatHoldsThePort) {
    WriteSettings(FDir);
    TPocketDriver pocket(FPty.Master);
    auto serving = StartServing({QEVWD_PATH}, FDir, pocket);
    const std::string checkDir = FDir + "/check";
    ASSERT_TRUE(std::filesystem::create_directory(checkDir));
    auto check = Start({QEVWD_PATH, "--check-port", FPty.SlavePath}, checkDir);
    EXPECT_EQ(check->Wait(), 1) << Out();
    EXPECT_TRUE(Contains(Out(), "qevwd (pid " + std::to_string(serving->Pid()) + ")")) << Out();
    EXPECT_TRUE(Contains(Out(), FPty.SlavePath + " cannot be served")) << Out();
    serving->Signal(SIGTERM);
    EXPECT_EQ(serving->Wait(), 0) << Err();
    auto again = Start({QEVWD_PATH, "--check-port", FPty.SlavePath}, checkDir);
    EXPECT_EQ(again->Wait(), 0) << Out();
    EXPECT_TRUE(Contains(Out(), FPty.SlavePath + " can be served")) << Out();
}

// Under systemd: READY=1 once it serves, or once it waits for its device, with the line in
// STATUS=; the status follows the line's last command; STOPPING=1 when a signal closes it.
TEST_F(QevwdTest, TellsTheServiceManagerReadyStatusAndStopping) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "serving" : "waiting for the device");
        const std::string dir = FDir + (device ? "/serving" : "/waiting");
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        TNotifySocket manager(dir + "/notify");
        ASSERT_TRUE(manager.Ok());
        const std::string port = device ? FPty.SlavePath : dir + "/no-such-device";
        TPocketDriver pocket(FPty.Master);
        auto qevwd = Start({QEVWD_PATH, "-C", dir, "--port", port}, dir,
                           {"NOTIFY_SOCKET=" + manager.Path()});
        ASSERT_TRUE(manager.WaitFor("READY=1")) << manager.All() << Err();
        const std::string ready = manager.Notices().back();
        EXPECT_EQ(manager.Notices().size(), 1u) << "told before it was ready: " << manager.All();
        EXPECT_TRUE(Contains(ready, "STATUS=COM1 ")) << ready;
        const std::string shown =
            port.substr(port.rfind("/dev/", 0) == 0 ? std::string("/dev/").size() : 0);
        EXPECT_TRUE(Contains(ready, shown)) << ready;
        if (device) {
            ASSERT_TRUE(FirstContact(pocket)) << Err();
            EXPECT_TRUE(manager.WaitFor("DiskFree ok")) << manager.All();
        } else {
            EXPECT_TRUE(Contains(ready, "1 秒ごとに開き直します")) << ready;
        }
        qevwd->Signal(SIGTERM);
        EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.All();
        EXPECT_EQ(qevwd->Wait(), 0) << Err();
        EXPECT_EQ(manager.Notices().back(), "STOPPING=1") << manager.All();
        for (const std::string& notice : manager.Notices())
            EXPECT_TRUE(notice.rfind("READY=1\nSTATUS=", 0) == 0 ||
                        notice.rfind("STATUS=", 0) == 0 || notice == "STOPPING=1")
                << notice;
    }
}

// With stderr (or stdout) as the journal, as JOURNAL_STREAM names it, each of its lines
// carries its priority; the other stream, and both without it, carry none.
TEST_F(QevwdTest, JournalLinesCarryTheirPriority) {
    enum class EJournal { None, Stderr, Stdout };
    for (const EJournal journal : {EJournal::None, EJournal::Stderr, EJournal::Stdout}) {
        SCOPED_TRACE(static_cast<int>(journal));
        // The files exist before the child opens them, so their inodes are known.
        std::ofstream(FDir + "/out.txt").close();
        std::ofstream(FDir + "/err.txt").close();
        std::vector<std::string> env;
        if (journal != EJournal::None) {
            struct stat st {};
            ASSERT_EQ(
                ::stat((FDir + (journal == EJournal::Stderr ? "/err.txt" : "/out.txt")).c_str(),
                       &st),
                0);
            env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino));
        }
        // No device: the directories lent as information, the error, all on standard error.
        auto qevwd = Start({QEVWD_PATH, "--port", FDir + "/no-such-device"}, FDir, env);
        ASSERT_TRUE(WaitFor([&] {
            return Contains(Err(), "貸し出すディレクトリ") && Contains(Err(), "no-such-device");
        })) << Out()
            << Err();
        qevwd->Signal(SIGTERM);
        EXPECT_EQ(qevwd->Wait(), 0) << Err();
        const std::string out = Out(), err = Err();
        const std::string prefix = journal == EJournal::Stderr ? "<6>" : "";
        EXPECT_TRUE(Contains("\n" + err, "\n" + prefix + "貸し出すディレクトリ: A: ")) << err;
        // The device that cannot be opened is an error.
        std::istringstream errLines(err);
        std::string failed;
        for (std::string l; failed.empty() && std::getline(errLines, l);)
            if (Contains(l, "no-such-device"))
                failed = l;
        EXPECT_EQ(failed.rfind("<3>", 0) == 0, journal == EJournal::Stderr) << err;
        for (const std::string* text : {&out, &err}) {
            const bool prefixed =
                (text == &out) == (journal == EJournal::Stdout) && journal != EJournal::None;
            std::istringstream lines(*text);
            for (std::string l; std::getline(lines, l);) {
                SCOPED_TRACE(l);
                EXPECT_EQ(l.size() > 3 && l[0] == '<' && std::isdigit(l[1]) && l[2] == '>',
                          prefixed);
            }
        }
    }
}

} // namespace
