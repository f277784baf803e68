// How many read- and write-family system calls this thread has made, from the kernel's own
// count: a test of batching compares two looks. Each look itself costs one read, which
// Reads() leaves out of the difference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

struct TSysCalls {
    std::uint64_t Reads = 0, Writes = 0;

    static TSysCalls Now() {
        TSysCalls calls;
        const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return calls;
        char text[512] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            return calls;
        const char* r = std::strstr(text, "syscr:");
        const char* w = std::strstr(text, "syscw:");
        unsigned long long value = 0;
        if (r != nullptr && std::sscanf(r, "syscr: %llu", &value) == 1)
            calls.Reads = value;
        if (w != nullptr && std::sscanf(w, "syscw: %llu", &value) == 1)
            calls.Writes = value;
        return calls;
    }
    // The calls since earlier, less earlier's own read of the count.
    TSysCalls Since(const TSysCalls& earlier) const {
        return {Reads - earlier.Reads - 1, Writes - earlier.Writes};
    }
};
