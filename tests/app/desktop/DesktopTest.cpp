// The real program, on a virtual display with a tray host, driven by clicks while the
// pocket computer's side talks to it over a pseudo-terminal.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tools/PocketDriver.h"

#include "tests/support/LoopbackPeer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"
#include "tests/support/Timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::EndAfterTermSeconds;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::WaitFor;

// The shell's own lookup decides: `command -v` ends with status 0 when the name is found on PATH.
// The name goes into the command unquoted, so it has to be a plain word, as the literals in the
// tests are.
bool Installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// StartDisplay comes first in a test with a window: it sets FDisplay, which the xdotool helpers
// and the tray host depend on. The helpers see the program from outside, by window name, class and
// size, and act by synthetic clicks; since a click reports nothing back, the tests wait for its
// effect with WaitFor.
class DesktopTest : public TProgramRunTest {
protected:
    DesktopTest() : TProgramRunTest("qevw-desktop") {}

    // The base's set-up runs first because the settings line needs FDir and FPty. A fatal
    // assertion there returns from the base's function alone, so it is asked for here before
    // anything is written.
    void SetUp() override {
        TProgramRunTest::SetUp();
        if (HasFatalFailure())
            return;
        // COM1 is the slave end of the pseudo-terminal: the program opens that end while
        // TPocketDriver speaks on the master. The temporary stream closes at the end of the
        // statement, so the file is complete before a test starts the program.
        std::ofstream(FDir + "/QevW.Ini") << "[Devices]\nCOM1=" << FPty.SlavePath << "\n";
    }

    // Returns what the command printed. Its error text and exit status are dropped, and a failed
    // popen gives "" as well, so a tool that fails looks like one that found nothing; polling
    // callers simply try again.
    std::string Shell(const std::string& command) const {
        std::string full = "DISPLAY=" + FDisplay + " " + command + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(full.c_str(), "r")) {
            char buf[256];
            // A line longer than 255 characters arrives in pieces, which are joined again as they
            // are appended.
            while (std::fgets(buf, sizeof buf, p) != nullptr)
                out += buf;
            ::pclose(p);
        }
        return out;
    }
    // Empty lines are dropped, so an empty vector means that nothing was found; the window
    // searches rely on that.
    std::vector<std::string> Lines(const std::string& command) const {
        std::vector<std::string> lines;
        std::istringstream in(Shell(command));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }
    // Width and height of a window.
    std::pair<int, int> Size(const std::string& window) const {
        // A window that closes between being listed and being measured prints no geometry and
        // stays 0 by 0, a size that the tests' predicates for icon and menu both reject.
        int w = 0, h = 0;
        for (const std::string& line : Lines("xdotool getwindowgeometry --shell " + window)) {
            // The --shell form prints lines such as WIDTH=466; the number starts after the 6
            // characters of "WIDTH=", or the 7 of "HEIGHT=".
            if (line.rfind("WIDTH=", 0) == 0)
                w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0)
                h = std::atoi(line.c_str() + 7);
        }
        return {w, h};
    }
    std::vector<std::string> Visible() const {
        return Lines("xdotool search --onlyvisible --classname qevw");
    }
    // The id of the main window, or "" while it is hidden, so the tests use it both to find the
    // window and to see that it has gone. The pattern is anchored to keep other titles, such as
    // "QEV on Win32", from matching.
    std::string MainWindowShown() const {
        const auto w = Lines("xdotool search --onlyvisible --name '^QEV for Win32$'");
        return w.empty() ? "" : w.front();
    }
    // The program's small visible window that is neither the main window nor in list.
    std::string FindWindow(const std::function<bool(int, int)>& bySize,
                           const std::vector<std::string>& except = {}) const {
        // While the main window is hidden MainWindowShown gives "" and excludes nothing, but then
        // Visible does not list that window either. The list is taken afresh on each call, so a
        // WaitFor around this sees windows come and go.
        for (const std::string& w : Visible()) {
            if (w == MainWindowShown() ||
                std::find(except.begin(), except.end(), w) != except.end())
                continue;
            const auto [width, height] = Size(w);
            if (bySize(width, height))
                return w;
        }
        return "";
    }
    // x and y count from the window's own top left corner; button 1 is the left one and 3 the
    // right. A repeat of 2, with 60 ms between, makes a double click. Moving and clicking are one
    // xdotool command, so the pointer is in place before the button goes down.
    void Click(const std::string& window, int x, int y, int button, int repeat = 1) const {
        Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click --repeat " + std::to_string(repeat) + " --delay 60 " +
              std::to_string(button));
    }

    // A display of our own: Xvfb picks a free number and writes it to the pipe.
    std::unique_ptr<TChild> StartDisplay() {
        // Xvfb inherits the write end and is told its number on the command line. Our copy is
        // closed once the child has started; otherwise the read below would never see the end of
        // the pipe if Xvfb died without writing.
        int fds[2];
        if (::pipe(fds) != 0)
            return nullptr;
        auto xvfb = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, "", TChildIo::Files("/dev/null", FDir + "/xvfb.err"));
        ::close(fds[1]);
        char number[16] = {};
        // This blocks until Xvfb reports its number, which it does when it is ready for clients,
        // or until it ends, which gives 0. One byte fewer than the buffer is read so that the text
        // stays zero-terminated.
        const bool started = ::read(fds[0], number, sizeof number - 1) > 0;
        ::close(fds[0]);
        if (!started)
            return nullptr;
        // atoi stops at the newline that follows the number: "99\n" becomes ":99".
        FDisplay = ":" + std::to_string(std::atoi(number));
        return xvfb;
    }
    // The panel is 32 pixels high, which keeps the icon docked in it within the 64 by 64 that the
    // tests take for a tray icon. The host lives as long as the returned object; a test takes the
    // tray away by resetting it.
    std::unique_ptr<TChild> StartTrayHost() const {
        return std::make_unique<TChild>(
            std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right",
                                     "--widthtype", "pixel", "--width", "120", "--height", "32",
                                     "--transparent", "false"},
            std::vector<std::string>{"DISPLAY=" + FDisplay}, "",
            TChildIo::Files("/dev/null", "/dev/null"));
    }
    // The tray host with its window up. On a loaded machine trayer was once seen not to map
    // its window within 10 s of a new display; a second start is given the same time.
    std::unique_ptr<TChild> StartTrayHostShown() const {
        // A host that showed no window is destroyed at the end of its round, before the next one
        // starts, so two hosts do not compete for the one tray of the display.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto trayer = StartTrayHost();
            if (WaitFor([&] { return !Lines("xdotool search --class trayer").empty(); }))
                return trayer;
        }
        return nullptr;
    }

    // In the form ":99", and empty until StartDisplay has succeeded. A test that starts another
    // display overwrites it, and the helpers then look at the new one.
    std::string FDisplay;
};

TEST_F(DesktopTest, ServesTheLineWhileShownHiddenAndRestoredAndEndsFromTheTrayMenu) {
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "import"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";

    auto xvfb = StartDisplay();
    ASSERT_TRUE(xvfb);
    const std::string display = "DISPLAY=" + FDisplay;
    auto trayer = StartTrayHostShown();
    ASSERT_TRUE(trayer);

    // The xcb platform makes Qt use the X display. The program runs in FDir, where SetUp has put
    // the settings file.
    TChild qevw({QEVW_PATH}, {display, "QT_QPA_PLATFORM=xcb"}, FDir,
                TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); })) << ReadAll(FDir + "/err.txt");
    const std::string window = MainWindowShown();
    // The clicks on the buttons use fixed points, such as (404, 68) for OK, which hold for this
    // size; a changed layout needs new points in the tests below too.
    EXPECT_EQ(Size(window), std::make_pair(466, 136));

    // Nothing may be sent before the program has opened and set up its end of the line.
    ASSERT_TRUE(WaitFor([&] { return qevw.Holds(FPty.SlavePath); }));
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket));

    // The tray icon: the program's small window in the tray.
    const auto small = [](int w, int h) { return w > 0 && w <= 64 && h <= 64; };
    // The lower bound on the width matters: a window that vanished while being measured counts as
    // 0 by 0 and must not pass for the icon.
    ASSERT_TRUE(WaitFor([&] { return !FindWindow(small).empty(); })) << "no tray icon";
    const std::string icon = FindWindow(small);
    Shell("import -window root '" + std::string(SCREENSHOT_DIR) + "/qevw-window.png'");

    // A right click opens the menu; it shows every item in Japanese.
    Click(icon, 8, 8, 3);
    // These bounds cannot overlap with those of the icon. The main window, 466 by 136, would fit
    // them, but FindWindow leaves it out.
    const auto menuSized = [](int w, int h) { return w > 64 && h > 100; };
    ASSERT_TRUE(WaitFor([&] { return !FindWindow(menuSized, {icon}).empty(); })) << "no menu";
    Shell("import -window root '" + std::string(SCREENSHOT_DIR) + "/qevw-menu.png'");
    Shell("xdotool key Escape");
    // The menu has to be gone before the next click: an open popup menu holds the pointer, and a
    // click meant for the OK button would merely close it.
    ASSERT_TRUE(WaitFor([&] { return FindWindow(menuSized, {icon}).empty(); }));

    // "OK(&K)" hides the window; the pocket computer is served all the same.
    Click(window, 404, 68, 1);
    ASSERT_TRUE(WaitFor([&] { return MainWindowShown().empty(); })) << "still shown";
    EXPECT_TRUE(pocket.DiskFree(1).ok);
    // Eleven question marks fit a name of 8 + 3 characters whatever it is; the settings file in
    // the lent directory is there to be found.
    EXPECT_TRUE(pocket.Search(2, 0, 0, "???????????").found);

    // A double click on the icon brings it back.
    Click(icon, 8, 8, 1, 2);
    ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); })) << "not restored";

    // "終了" is the menu's last item: the program ends and writes its settings.
    Click(icon, 8, 8, 3);
    ASSERT_TRUE(WaitFor([&] { return !FindWindow(menuSized, {icon}).empty(); }));
    // The menu is looked up again because this opening may have a window id other than the first
    // one's.
    const std::string menu = FindWindow(menuSized, {icon});
    const auto [mw, mh] = Size(menu);
    // The last item is hit by position: half way across and 12 pixels above the lower edge, so
    // (100, 168) in a menu of 200 by 180. An item added below it would take this click instead.
    Click(menu, mw / 2, mh - 12, 1);
    EXPECT_EQ(qevw.Wait(), 0) << ReadAll(FDir + "/err.txt");
    const std::string ini = ReadAll(FDir + "/QevW.Ini");
    // SetUp wrote nothing but COM1, so the drive and the [Comm] values found here are defaults
    // that the program wrote at its end; the file is therefore read after Wait.
    EXPECT_NE(ini.find("[Qev on Win32]\nDir-A=" + FDir + "\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Comm]\nPort=1\nBaudRate=9600\nDataSize=8\nParity=1\n"), std::string::npos)
        << ini;
    EXPECT_NE(ini.find("COM1=" + FPty.SlavePath), std::string::npos) << "devices kept";
}

// Without a tray host there is no error box; a host that starts later gets the icon, and
// when it goes away the window hidden into it comes back (minimised).
TEST_F(DesktopTest, TrayHostThatComesLaterGetsTheIconAndOneThatGoesGivesTheWindowBack) {
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xprop", "import"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    auto xvfb = StartDisplay();
    ASSERT_TRUE(xvfb) << ReadAll(FDir + "/xvfb.err");
    TChild qevw({QEVW_PATH}, {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb"}, FDir,
                TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); })) << ReadAll(FDir + "/err.txt");
    const std::string window = MainWindowShown();
    // Standard error, where the notices go, read afresh on each call so that a wait sees the text
    // grow.
    const auto out = [&] { return ReadAll(FDir + "/err.txt"); };
    // The environment given to the program leaves the locale alone, so the notice comes in the
    // language of whoever runs the test; either text will do.
    ASSERT_TRUE(WaitFor([&] {
        return out().find("タスクトレイがありません") != std::string::npos ||
               out().find("no system tray") != std::string::npos;
    }));
    Shell("import -window root '" + std::string(SCREENSHOT_DIR) + "/qevw-no-tray.png'");
    // The box is looked for after the notice has appeared: before that, finding none would say
    // nothing about how the program takes a missing tray.
    EXPECT_TRUE(Lines("xdotool search --onlyvisible --name '^QEV on Win32$'").empty())
        << "an error box";

    auto trayer = StartTrayHost();
    const auto small = [](int w, int h) { return w > 0 && w <= 64 && h <= 64; };
    ASSERT_TRUE(WaitFor([&] { return !FindWindow(small).empty(); })) << "no icon: " << out();
    Click(window, 404, 68, 1); // OK(&K): now into the tray
    ASSERT_TRUE(WaitFor([&] { return MainWindowShown().empty(); })) << "still shown";

    trayer.reset(); // the tray host goes away
    // A minimised window is not found by a search for visible ones, so its WM_STATE is asked for
    // by the id noted earlier; shown or iconic, it is back.
    const auto back = [&] {
        return !MainWindowShown().empty() ||
               Shell("xprop -id " + window + " WM_STATE").find("Iconic") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(back)) << out();
    qevw.Signal(SIGTERM);
    EXPECT_EQ(qevw.Wait(), 0) << ReadAll(FDir + "/err.txt");
}

// A second start on the same settings file brings the first one's window back from the
// tray and ends at once with status 0; the first serves on.
TEST_F(DesktopTest, ASecondStartOnTheSameSettingsRaisesTheHiddenWindowAndEnds) {
    for (const char* tool : {"Xvfb", "trayer", "xdotool"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    auto xvfb = StartDisplay();
    ASSERT_TRUE(xvfb) << ReadAll(FDir + "/xvfb.err");
    auto trayer = StartTrayHostShown();
    ASSERT_TRUE(trayer);
    const std::string runtime = FDir + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // Both starts get the same environment. C.UTF-8 fixes the messages to Japanese, since the text
    // is compared whole, and the runtime directory of the test keeps the user's own one out of it.
    const std::vector<std::string> env{"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb",
                                       "LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=" + runtime};
    TChild first({QEVW_PATH}, env, FDir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); })) << ReadAll(FDir + "/err.txt");
    const std::string window = MainWindowShown();
    ASSERT_TRUE(WaitFor([&] { return first.Holds(FPty.SlavePath); }));
    const auto small = [](int w, int h) { return w > 0 && w <= 64 && h <= 64; };
    ASSERT_TRUE(WaitFor([&] { return !FindWindow(small).empty(); })) << "no tray icon";
    Click(window, 404, 68, 1); // OK(&K): into the tray
    ASSERT_TRUE(WaitFor([&] { return MainWindowShown().empty(); })) << "still shown";

    // The same directory spelt another way and reached from "/": for an FDir of /tmp/x it is
    // /tmp/x/../x. The second start must recognise the settings file itself, not its spelling, and
    // the message below names it by the plain path. It has its own output files, so the first
    // one's are not overwritten.
    TChild second(
        {QEVW_PATH, "-C", FDir + "/../" + std::filesystem::path(FDir).filename().string()}, env,
        "/", TChildIo::Files(FDir + "/out2.txt", FDir + "/err2.txt"));
    EXPECT_EQ(second.Wait(), 0) << ReadAll(FDir + "/err2.txt");
    EXPECT_EQ(ReadAll(FDir + "/err2.txt"),
              FDir + "/QevW.Ini はすでに qevw (pid " + std::to_string(first.Pid()) +
                  ") が使っています: そのウィンドウを前に出しました\n");
    // The same id as before: the hidden window has come back, not a new one.
    EXPECT_TRUE(WaitFor([&] { return MainWindowShown() == window; })) << "not raised";
    TPocketDriver pocket(FPty.Master);
    EXPECT_TRUE(FirstContact(pocket));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << ReadAll(FDir + "/err.txt");
}

// A first one without a window has none to bring forward: the window's start says which
// program serves the settings file and ends with status 1, showing nothing.
TEST_F(DesktopTest, ASecondStartOnASettingsFileServedWithoutAWindowSaysWhoAndEnds) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    auto xvfb = StartDisplay();
    ASSERT_TRUE(xvfb) << ReadAll(FDir + "/xvfb.err");
    const std::string runtime = FDir + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::vector<std::string> env{"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb",
                                       "LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=" + runtime};
    TChild first({QEVWD_PATH}, env, FDir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    // There is no window to wait for here, so the open line is the sign that the first program is
    // up.
    ASSERT_TRUE(WaitFor([&] { return first.Holds(FPty.SlavePath); })) << ReadAll(FDir + "/err.txt");
    TChild second({QEVW_PATH}, env, FDir, TChildIo::Files(FDir + "/out2.txt", FDir + "/err2.txt"));
    EXPECT_EQ(second.Wait(), 1) << ReadAll(FDir + "/err2.txt");
    EXPECT_EQ(ReadAll(FDir + "/err2.txt"),
              FDir + "/QevW.Ini はすでに qevwd (pid " + std::to_string(first.Pid()) +
                  ") が使っていて、それにはウィンドウがありません。一つの設定ファイルで動くのは"
                  "一つだけです\n");
    EXPECT_TRUE(Visible().empty());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << ReadAll(FDir + "/err.txt");
}

// The window's tear-down waits for nothing: with a tray host and without, shown or hidden,
// SIGTERM ends the program within a second, as it does headless.
TEST_F(DesktopTest, EndsWithinASecondOfTermWithTheWindow) {
    for (const char* tool : {"Xvfb", "trayer", "xdotool"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    struct TRow {
        const char* what;
        bool trayHost;
        bool hidden; // OK(&K) first: into the tray, or minimised
    };
    for (const TRow row :
         {TRow{"tray host, shown", true, false}, TRow{"tray host, hidden", true, true},
          TRow{"no tray host", false, false}}) {
        SCOPED_TRACE(row.what);
        // A new display for each row, so no window or tray host is left over from the last. The
        // program is declared after the tray host and the display, and so is destroyed before
        // them.
        auto xvfb = StartDisplay();
        ASSERT_TRUE(xvfb) << ReadAll(FDir + "/xvfb.err");
        std::unique_ptr<TChild> trayer;
        if (row.trayHost) {
            trayer = StartTrayHostShown();
            ASSERT_TRUE(trayer);
        }
        TChild qevw({QEVW_PATH}, {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb"}, FDir,
                    TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); }))
            << ReadAll(FDir + "/err.txt");
        const std::string window = MainWindowShown();
        ASSERT_TRUE(WaitFor([&] { return qevw.Holds(FPty.SlavePath); }));
        TPocketDriver pocket(FPty.Master);
        ASSERT_TRUE(FirstContact(pocket));
        // A finished exchange before the signal: the program is ended with its line open and in
        // use, not while still starting.
        EXPECT_TRUE(pocket.Search(0, 0, 0, "???????????").found);
        if (row.hidden) {
            Click(window, 404, 68, 1);
            ASSERT_TRUE(WaitFor([&] { return MainWindowShown().empty(); })) << "still shown";
        }
        const auto t0 = std::chrono::steady_clock::now();
        qevw.Signal(SIGTERM);
        // The limit lies far above the time allowed, so a slow end still gives its status and
        // shows up as a measured time in the check below.
        const int status = qevw.Wait(10s, 1ms);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(status, 0) << ReadAll(FDir + "/err.txt");
        EXPECT_LT(took, EndAfterTermSeconds);
    }
}

// The box that asks whether to end without saving says so on standard error too, while it
// is open; a signal then ends without saving.
TEST_F(DesktopTest, UnwritableSettingsBoxIsOnStandardErrorWhileItAsks) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    ASSERT_EQ(::mkdir((FDir + "/conf").c_str(), 0700), 0);
    std::ofstream(FDir + "/conf/qevw.ini") << "[Devices]\nCOM1=" << FPty.SlavePath << "\n";
    ::unlink((FDir + "/QevW.Ini").c_str());
    // QevW.Ini becomes a link into conf. Removing conf later leaves it pointing nowhere, so
    // writing fails with ENOENT even for root, while FDir itself stays usable as the working
    // directory. SetUp's plain file had to go first, as symlink does not replace an existing name.
    ASSERT_EQ(::symlink("conf/qevw.ini", (FDir + "/QevW.Ini").c_str()), 0);
    auto xvfb = StartDisplay();
    ASSERT_TRUE(xvfb) << ReadAll(FDir + "/xvfb.err");
    TChild qevw({QEVW_PATH}, {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb", "LC_ALL=C.UTF-8"}, FDir,
                TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    ASSERT_TRUE(WaitFor([&] { return !MainWindowShown().empty(); })) << ReadAll(FDir + "/err.txt");
    const std::string window = MainWindowShown();
    // Nowhere to write to now.
    std::system(("rm -rf --one-file-system '" + FDir + "/conf'").c_str());
    Click(window, 404, 100, 1); // Close(&C)
    const std::string line = "設定ファイル " + FDir +
                             "/QevW.Ini に書き込めません: そのファイルかディレクトリがありません。"
                             "そのディレクトリに書き込めるか、ディスクに空きがあるかを確かめて"
                             "ください。 / ENOENT\n";
    EXPECT_TRUE(WaitFor([&] { return ReadAll(FDir + "/err.txt").find(line) != std::string::npos; }))
        << ReadAll(FDir + "/err.txt");
    // With no time to wait, -1 means that the program has not ended.
    EXPECT_EQ(qevw.Wait(std::chrono::milliseconds(0)), -1) << "the box still asks";
    qevw.Signal(SIGTERM);
    EXPECT_EQ(qevw.Wait(), 1);
    const std::string err = ReadAll(FDir + "/err.txt");
    // Once the signal has ended the question, the settings that could not be saved follow the
    // message directly, in the file's own form; the status of 1 tells that they were not written.
    EXPECT_NE(err.find(line + "[Qev on Win32]\nDir-A=" + FDir + "\n"), std::string::npos) << err;
    // The first and the last occurrence are the same one, so the message stands there once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "one line for the one box";
}

// Qt's offscreen platform needs no X server, so this test uses none of the outside tools and has
// nothing to skip for.
TEST_F(DesktopTest, RunsWithoutADisplayAndEndsOnTerm) {
    TChild qevw({QEVW_PATH}, {"QT_QPA_PLATFORM=offscreen"}, FDir,
                TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    ASSERT_TRUE(WaitFor([&] { return qevw.Holds(FPty.SlavePath); })) << ReadAll(FDir + "/err.txt");
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << ReadAll(FDir + "/err.txt");
    EXPECT_TRUE(pocket.Initialize(1, FDir).ok);
    qevw.Signal(SIGTERM);
    EXPECT_EQ(qevw.Wait(), 0);
    EXPECT_NE(ReadAll(FDir + "/QevW.Ini").find("[Comm]\nPort=1\n"), std::string::npos);
    // No tray host is no error: one line says what OK does instead, on standard error alone.
    EXPECT_EQ(ReadAll(FDir + "/out.txt").find("タスクトレイ"), std::string::npos);
    const std::string err = ReadAll(FDir + "/err.txt");
    EXPECT_TRUE(err.find("タスクトレイがありません: OK はウィンドウを隠さずに最小化します\n") !=
                    std::string::npos ||
                err.find("no system tray: OK minimizes the window instead of hiding it\n") !=
                    std::string::npos)
        << err;
}

// The pocket computer moves drive A: up out of the directory the settings gave it; on a
// network line the drives are confined whatever the settings say.
TEST_F(DesktopTest, ConfineKeepsTheDrivesInTheirTreesAgainstInitialize) {
    // How the program reaches the pocket computer's side: Pty opens the pseudo-terminal directly,
    // Socket connects to a listener in this test, and Rfc2217 goes through a ser2net server that
    // has the pseudo-terminal as its device.
    enum TLine { Pty, Socket, Rfc2217 };
    struct TRow {
        const char* settings; // before [Devices]
        TLine line;
        // Whether ".." takes drive A: from FDir/a up to FDir.
        bool moved;
    };
    const TRow rows[] = {
        {"", Pty, true}, // off by default
        {"[Drives]\nConfine=0\n", Pty, true},
        {"[Drives]\nConfine=1\n", Pty, false},
        {"", Socket, false},
        {"[Drives]\nConfine=0\n", Rfc2217, false},
    };
    ::mkdir((FDir + "/a").c_str(), 0755);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.settings) + " line " + std::to_string(row.line));
        qevw::testsupport::TLoopbackPeer listener;
        qevw::testsupport::TSer2net server(FPty.SlavePath, FDir);
        if (row.line == Rfc2217) {
            ASSERT_TRUE(server.Start()) << server.Log();
        }
        const std::string device = row.line == Pty      ? FPty.SlavePath
                                   : row.line == Socket ? listener.Url()
                                                        : server.Url();
        // Written anew for each row, because the run before saved its own drives and keys: after a
        // row that moved the drive, Dir-A would otherwise already be FDir.
        std::ofstream(FDir + "/QevW.Ini") << "[Qev on Win32]\nDir-A=" << FDir << "/a\n"
                                          << row.settings << "[Devices]\nCOM1=" << device << "\n";
        TChild qevw({QEVW_PATH}, {"QT_QPA_PLATFORM=offscreen"}, FDir,
                    TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        // The master end serves for Pty and for Rfc2217, where ser2net holds the slave end in the
        // program's place. With Socket the bytes come over the accepted connection, or fd is -1
        // when nobody connects within 10 seconds.
        int fd = FPty.Master;
        if (row.line == Socket) {
            fd = listener.Accept(std::chrono::seconds(10)) ? listener.Fd() : -1;
            ASSERT_GE(fd, 0) << ReadAll(FDir + "/err.txt");
        } else if (row.line == Rfc2217) {
            // ser2net opens its device when a client connects, so its holding the device shows
            // that the program has got through.
            ASSERT_TRUE(WaitFor([&] { return server.HoldsDevice(); }))
                << ReadAll(FDir + "/err.txt");
        } else {
            ASSERT_TRUE(WaitFor([&] { return qevw.Holds(FPty.SlavePath); }))
                << ReadAll(FDir + "/err.txt");
        }
        TPocketDriver pocket(fd);
        ASSERT_TRUE(FirstContact(pocket)) << ReadAll(FDir + "/err.txt");
        // The reply is ok whether or not the move is refused; the difference shows in the record
        // on standard output, checked below.
        EXPECT_TRUE(pocket.Initialize(0, "..").ok);
        qevw.Signal(SIGTERM);
        EXPECT_EQ(qevw.Wait(), 0);
        const std::string out = ReadAll(FDir + "/out.txt");
        const std::string refused = " [ Unknown path ] '..'\n";
        EXPECT_EQ(out.find(refused) != std::string::npos, !row.moved) << out;
        // With an FDir of /tmp/x the record has " A|/tmp/x" after a move and " A|/tmp/x/a" when
        // the drive was kept in its tree.
        EXPECT_NE(out.find(" A|" + FDir + (row.moved ? "" : "/a") + "\n"), std::string::npos)
            << out;
        const std::string err = ReadAll(FDir + "/err.txt");
        // The notice belongs to network lines, in either language. The Pty row with Confine=1 is
        // confined too but must not show it, so this compares with the kind of line and not with
        // moved.
        EXPECT_EQ(err.find(device + " はネットワークの回線なので") != std::string::npos ||
                      err.find("drives confined to their trees: " + device) != std::string::npos,
                  row.line != Pty)
            << err;
        EXPECT_EQ(out.find(device), std::string::npos) << out;
        if (!row.moved) {
            const std::string ini = ReadAll(FDir + "/QevW.Ini");
            EXPECT_NE(ini.find("Dir-A=" + FDir + "/a\n"), std::string::npos) << ini;
            // Of the confined rows, the Pty one alone has Confine=1 in its settings; the network
            // rows are confined with the key missing or 0.
            if (row.line == Pty) {
                EXPECT_NE(ini.find("[Drives]\nConfine=1\n"), std::string::npos)
                    << "the key is kept";
            }
        }
    }
}

} // namespace
