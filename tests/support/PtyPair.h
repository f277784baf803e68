// A pseudo-terminal pair as a stand-in serial line: the code under test opens the slave by
// its path, the test plays the far end on the master.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Opens a pseudo-terminal's master, notes the path of its slave and carries the test's bytes over
// the master. A failed setup does not throw: it leaves Master at -1 or SlavePath empty, so check
// Ok before using the pair. CloseMaster plays the far end going away, and the destructor repeats
// it harmlessly because Master is then -1.
class TPtyPair {
public:
    TPtyPair() {
        // O_NOCTTY keeps this from becoming the test process's controlling terminal.
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave cannot be opened before unlockpt, so its path is filled in last.
        if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) {
            char name[128];
            if (ptsname_r(Master, name, sizeof name) == 0)
                SlavePath = name;
        }
    }
    ~TPtyPair() { CloseMaster(); }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool Ok() const { return Master >= 0 && !SlavePath.empty(); }
    void CloseMaster() {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }
    bool Send(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take part of the bytes; the loop goes on from there.
            const ssize_t n = ::write(Master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Up to count bytes, reading until they are all there or the deadline passes.
    std::vector<std::uint8_t>
    Receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{Master, POLLIN, 0};
            // The time left was rounded down to whole milliseconds; adding 1 keeps the poll from
            // ending just short of the deadline.
            if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                break;
            std::uint8_t buf[4096];
            // Bytes beyond count stay queued for the next Receive.
            const std::size_t want = std::min(sizeof buf, count - got.size());
            const ssize_t n = ::read(Master, buf, want);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    int Master = -1;
    std::string SlavePath;
};
