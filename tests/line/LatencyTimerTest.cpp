#include "line/LatencyTimer.h"
#include "line/TermiosDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace line {
namespace {

namespace fs = std::filesystem;

// A sysfs tree with one FTDI port, ttyUSB3, reached through a by-id link as users name it.
class LatencyTimerTest : public ::testing::Test {
protected:
    LatencyTimerTest() {
        fs::create_directories(Dir / "sys/class/tty/ttyUSB3/device");
        fs::create_directories(Dir / "dev/serial/by-id");
        std::ofstream(Dir / "dev/ttyUSB3").put('\0');
        fs::create_symlink(Dir / "dev/ttyUSB3", Dir / "dev/serial/by-id/usb-FTDI-port0");
        fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    }
    void SetTimer(const std::string& text) { std::ofstream(Timer()) << text; }
    std::string Timer() const { return Dir / "sys/class/tty/ttyUSB3/device/latency_timer"; }
    std::string TimerText() const {
        std::ifstream in(Timer());
        std::string text;
        std::getline(in, text);
        return text;
    }
    std::string Device() const { return Dir / "dev/serial/by-id/usb-FTDI-port0"; }

    TTempDir Dir;
};

TEST_F(LatencyTimerTest, LowersTheTimerForTheOpenPortAndPutsItBack) {
    SetTimer("16\n");
    TLatencyTimer timer(Dir / "sys");
    const TLatencyState state = timer.Apply(Device());
    EXPECT_TRUE(state.Present);
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(state.Original, 16);
    EXPECT_EQ(state.Value, 1);
    EXPECT_EQ(TimerText(), "1");
    EXPECT_TRUE(state.Writable);
    timer.Restore();
    EXPECT_EQ(TimerText(), "16");
    EXPECT_FALSE(timer.State().Changed);
    SetTimer("5\n"); // a later change by someone else is not undone by a second Restore
    timer.Restore();
    EXPECT_EQ(TimerText(), "5");
}

TEST_F(LatencyTimerTest, LeavesATimerOfOneAndNonFtdiPortsAlone) {
    SetTimer("1\n");
    TLatencyTimer timer(Dir / "sys");
    TLatencyState state = timer.Apply(Device());
    EXPECT_TRUE(state.Present);
    EXPECT_FALSE(state.Changed);
    EXPECT_EQ(state.Value, 1);
    fs::remove(Timer());
    state = timer.Apply(Device());
    EXPECT_FALSE(state.Present);
    EXPECT_FALSE(fs::exists(Timer()));
}

TEST_F(LatencyTimerTest, AnUnreadableTimerSaysWhy) {
    SetTimer("fast\n");
    TLatencyTimer timer(Dir / "sys");
    const TLatencyState state = timer.Apply(Device());
    EXPECT_TRUE(state.Present);
    EXPECT_FALSE(state.Changed);
    EXPECT_NE(state.Error.find("latency_timer: Invalid argument"), std::string::npos)
        << state.Error;
    EXPECT_EQ(TimerText(), "fast");
}

// As a user who may not write the file (sysfs keeps it root's): the value is shown and the
// README's udev rule is pointed to. Run in a child that gives up root, as CI runs as root.
TEST_F(LatencyTimerTest, ATimerThatCannotBeWrittenIsShown) {
    SetTimer("16\n");
    fs::permissions(Timer(), fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        TLatencyTimer timer(Dir / "sys");
        const TLatencyState state = timer.Apply(Device());
        const bool shown = state.Present && !state.Changed && !state.Writable && state.Value == 16;
        ::_exit(shown ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TimerText(), "16");
}

// The serial path itself: the termios device lowers the timer at open and puts it back at
// close. A pty stands in for the adapter, a tree of our own for its sysfs entry.
TEST(TermiosLatencyTest, TheDeviceLowersTheTimerWhileItIsOpen) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    TTempDir dir;
    const fs::path entry =
        dir / ("sys/class/tty/" + fs::path(pty.SlavePath).filename().string() + "/device");
    fs::create_directories(entry);
    std::ofstream(entry / "latency_timer") << "16\n";
    auto timer = [&] {
        std::ifstream in(entry / "latency_timer");
        int value = -1;
        in >> value;
        return value;
    };
    TTermiosDevice device(dir / "sys");
    ASSERT_TRUE(device.Open(pty.SlavePath));
    EXPECT_EQ(timer(), 1);
    const auto latency = device.Latency();
    ASSERT_TRUE(latency);
    EXPECT_FALSE(latency->LowLatency) << "a pty grants no low-latency mode";
    EXPECT_TRUE(latency->Timer.Present);
    EXPECT_TRUE(latency->Timer.Changed);
    EXPECT_EQ(latency->Timer.Value, 1);
    EXPECT_EQ(latency->Timer.Original, 16);
    device.Close();
    EXPECT_EQ(timer(), 16);
}

} // namespace
} // namespace line
