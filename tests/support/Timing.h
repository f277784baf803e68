// Timing in tests of the line: elapsed and processor seconds, to tell a wait from a spin, and
// a close watch on a condition another thread sets.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace qevw::testsupport {

// Bounds on real time, kept only where real time is the subject (a time-out on a real line, a
// wake-up across threads, a signal's end); what the code itself measures is checked on a fake
// clock instead. From below a bound is exact: load only makes a wait longer. From above it
// tells a hang from a busy machine (the tests share every core, and run under sanitizers): ten
// times what the wait should take. Where a wrong answer lies nearer (a wait of a second where
// none is due, a second too many), the bound sits between the right answer and the wrong one,
// as far from the right one as it can.
inline constexpr double HangFactor = 10;

// A program's end after SIGTERM: within a second where that can be measured, so that a wait
// of a second (a line time-out, a read timer waited out) fails. Under the address sanitizer
// a program's teardown alone takes about 0.4 s (0.04 s without) and a busy machine stretches
// it past the second (1.0 s and 1.26 s seen), so there the bound tells only a hang.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double EndAfterTermSeconds = 1.0 * HangFactor;
#else
inline constexpr double EndAfterTermSeconds = 1.0;
#endif

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor time this process has used, all its threads together.
inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Looks again at once (yielding only) until pred holds or limit has passed.
template <typename P>
bool WaitUntil(P pred, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The kernel's id of the calling thread, for ThreadAsleep.
inline int ThreadId() {
    return static_cast<int>(::gettid());
}

// True while thread tid of this process sleeps in the kernel (a poll, a condition's wait):
// a call it runs is blocked, not merely slow.
inline bool ThreadAsleep(int tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')'); // the name in parentheses may hold anything
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// The system call that thread tid of this process is in (numbered as <sys/syscall.h> numbers
// them: SYS_read, ...), or -1 while it runs outside one.
inline long ThreadSystemCall(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running")
        return -1;
    return std::strtol(first.c_str(), nullptr, 10);
}

} // namespace qevw::testsupport
