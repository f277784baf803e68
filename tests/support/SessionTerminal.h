// Someone's terminal: a child process that starts a session of its own and makes a pty's
// slave its controlling terminal, as a shell in a terminal window has it. The line must never
// take such a terminal, nor change its settings.
#pragma once

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

class TSessionTerminal {
public:
    // The leader's command name, as /proc shows it.
    static constexpr const char* kProgram = "qevw-shell";

    explicit TSessionTerminal(const std::string& slavePath) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls here: the test process has threads.
            ::prctl(PR_SET_NAME, kProgram);
            char ok = 'n';
            if (::setsid() >= 0) {
                const int fd = ::open(slavePath.c_str(), O_RDWR);
                if (fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0)
                    ok = 'y';
            }
            [[maybe_unused]] const ssize_t w = ::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        if (child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y')
            FLeader = child;
        else if (child > 0)
            Stop(child);
        ::close(ready[0]);
    }
    ~TSessionTerminal() {
        if (FLeader > 0)
            Stop(FLeader);
    }
    TSessionTerminal(const TSessionTerminal&) = delete;
    TSessionTerminal& operator=(const TSessionTerminal&) = delete;

    bool Ok() const { return FLeader > 0; }
    pid_t Leader() const { return FLeader; }

private:
    static void Stop(pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    pid_t FLeader = -1;
};

// The settings a terminal's line has now, read on its master, for a before-and-after compare.
inline bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}
