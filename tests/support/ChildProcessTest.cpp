// The child helper's own promise that the other tests lean on: a child never outlives the
// process that started it, however that process ends.
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::WaitFor;

// Running or asleep, not a zombie and not gone.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(ChildProcessTest, AChildEndsWhenItsStarterIsKilled) {
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "in a session of its own" : "in the starter's session");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            ::close(pipeFds[0]);
            TChildIo io;
            io.session = session;
            TChild child({"sleep", "60"}, {}, "", io);
            const pid_t pid = child.Pid();
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &pid, sizeof pid);
            ::pause(); // killed here: no destructor runs
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        pid_t child = 0;
        ASSERT_EQ(::read(pipeFds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(pipeFds[0]);
        ASSERT_TRUE(WaitFor([&] { return Alive(child); }, 5s));
        ::kill(starter, SIGKILL);
        ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
        const bool ended = WaitFor([&] { return !Alive(child); }, 5s);
        if (!ended)
            ::kill(child, SIGKILL); // leave nothing behind, even when the test fails
        EXPECT_TRUE(ended);
    }
}

} // namespace
