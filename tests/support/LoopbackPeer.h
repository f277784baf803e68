// A loopback TCP peer for the tests of network lines, on 127.0.0.1 and a port the kernel picks.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qevw::testsupport {

// A loopback TCP peer for socket:// lines: takes one connection at a time.
class TLoopbackPeer {
public:
    // Binds to port 0 and asks getsockname which port the kernel chose; Port then holds it in host
    // byte order, as Url needs it.
    TLoopbackPeer() {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 1);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &size);
        Port = ntohs(a.sin_port);
    }
    ~TLoopbackPeer() {
        Hangup();
        ::close(FListen);
    }
    // Polls first because accept4 alone would block without a limit. FConn is overwritten, so call
    // Hangup before taking another connection.
    bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1)
            return false;
        FConn = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        return FConn >= 0;
    }
    void Hangup() {
        if (FConn >= 0)
            ::close(FConn);
        // Back to -1, so that a second Hangup, such as the destructor's, does not close a number
        // the process has since reused.
        FConn = -1;
    }
    bool Send(const std::vector<std::uint8_t>& b) const {
        // MSG_NOSIGNAL makes a connection closed by the far end a false result instead of a
        // SIGPIPE that would end the test process.
        return ::send(FConn, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Everything that arrives within the limit, up to count bytes.
    std::vector<std::uint8_t> Receive(std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{FConn, POLLIN, 0};
            // Waits in slices of 50 ms and looks at the deadline between them, so the call can
            // overrun its limit by about one slice.
            if (::poll(&p, 1, 50) != 1)
                continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(FConn, buf, sizeof buf, 0);
            // 0 is the far end's close, a negative value an error; bytes that came before are
            // still returned.
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    std::string Url() const { return "socket://127.0.0.1:" + std::to_string(Port); }

    int Fd() const { return FConn; }

    int Port = -1;

private:
    int FListen = -1, FConn = -1;
};

} // namespace qevw::testsupport
