// A device for one program at a time, and naming the program that holds it: another
// process (a child here) holds a pseudo-terminal's slave as qevw holds its port.
#include "line/DeviceLock.h"

#include "tests/support/PtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace line;

// A child process that opens path (and locks it, when told) and keeps it until the end.
class THoldingChild {
public:
    THoldingChild(const std::string& path, bool lock) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid == 0) {
            ::close(go[1]); // or the read below never sees the parent's close
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && (!lock || LockDevice(fd) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(go[0], &c, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        FGo = go[1];
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        Ok = ok == 'y';
    }
    ~THoldingChild() { End(); }
    THoldingChild(const THoldingChild&) = delete;
    THoldingChild& operator=(const THoldingChild&) = delete;

    void End() {
        if (FPid <= 0)
            return;
        ::close(FGo);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    int Pid() const { return FPid; }
    bool Ok = false;

private:
    int FPid = -1;
    int FGo = -1;
};

std::string OwnCommandName() {
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name; // a forked child keeps it
}

int Exclusive(int fd) {
    int on = -1;
    return ::ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
}

TEST(DeviceLockTest, ASecondProgramIsTurnedAwayAndTheHolderNamed) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    THoldingChild holder(pty.SlavePath, true);
    ASSERT_TRUE(holder.Ok);
    const int fd = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY); // root passes TIOCEXCL
    if (fd < 0) {
        EXPECT_EQ(errno, EBUSY); // without privilege TIOCEXCL already turns the open away
    } else {
        EXPECT_EQ(Exclusive(fd), 1);
        errno = 0;
        EXPECT_EQ(LockDevice(fd), -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(Exclusive(fd), 1) << "the holder's exclusive mode is left alone";
    }
    const auto holders = DeviceHolders(pty.SlavePath);
    ASSERT_EQ(holders.size(), 1u) << "the lock's holder, not every program that has it open";
    EXPECT_EQ(holders[0].pid, holder.Pid());
    EXPECT_EQ(holders[0].name, OwnCommandName());
    EXPECT_EQ(DescribeHolders(holders),
              "in use by " + OwnCommandName() + " (pid " + std::to_string(holder.Pid()) + ")");

    holder.End();
    if (fd >= 0) {
        EXPECT_EQ(LockDevice(fd), 0);
        UnlockDevice(fd);
        EXPECT_EQ(Exclusive(fd), 0) << "given back for the next program";
        ::close(fd);
    }
    EXPECT_TRUE(DeviceHolders(pty.SlavePath).empty());
}

TEST(DeviceLockTest, WithoutALockEveryProgramThatHasItOpenIsNamed) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    THoldingChild first(pty.SlavePath, false);
    THoldingChild second(pty.SlavePath, false);
    ASSERT_TRUE(first.Ok && second.Ok);
    const int own = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY); // never this process
    const auto holders = DeviceHolders(pty.SlavePath);
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, std::min(first.Pid(), second.Pid()));
    EXPECT_EQ(holders[1].pid, std::max(first.Pid(), second.Pid()));
    EXPECT_NE(DescribeHolders(holders).find("), " + OwnCommandName() + " (pid "),
              std::string::npos);
    ::close(own);
    EXPECT_EQ(DescribeHolders({}), "in use by another program");
    EXPECT_TRUE(DeviceHolders("/nonexistent/tty").empty());
}

} // namespace
