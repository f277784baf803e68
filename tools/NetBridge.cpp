/*
 * Opens a network serial line, applies the settings and then copies bytes both ways between it and
 * one end of a socket pair. FromLine and ToLine each run on their own thread and share the line,
 * FOurs and the FStop flag. Each waits in short steps, so that it notices FStop without being
 * woken.
 */
#include "tools/NetBridge.h"

#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qevw::pocket {

namespace {
constexpr int kStepMs = 100; // how soon a thread sees the stop
} // namespace

TNetBridge::TNetBridge(const std::string& name, const TLineSettings& settings) {
    if (!FLine.Open(name))
        throw std::runtime_error(FLine.LastErrorText());
    line::TLineState state;
    state.BaudRate = settings.baud;
    state.ByteSize = settings.dataBits;
    state.Parity = settings.parity;
    // A raw stream keeps them; an RFC 2217 server that refuses them leaves the line as it was.
    if (!FLine.SetState(state))
        throw std::runtime_error(name + ": the far port did not take " +
                                 std::to_string(settings.baud) + " bit/s, " +
                                 std::to_string(settings.dataBits) + " data bits and the parity");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair failed");
    FOurs = pair[0];
    FTheirs = pair[1];
    // The threads start last, because they use both the configured line and FOurs at once.
    FUp = std::thread([this] { FromLine(); });
    FDown = std::thread([this] { ToLine(); });
}

TNetBridge::~TNetBridge() {
    // The flag comes first and the closing last: until both joins return, a thread may still be
    // using the line or FOurs.
    FStop = true;
    FUp.join();
    FDown.join();
    FLine.Close();
    ::close(FOurs);
    ::close(FTheirs);
}

void TNetBridge::FromLine() {
    std::uint8_t buf[4096];
    while (!FStop) {
        const int n = FLine.ReadSome(buf, sizeof buf, line::DeadlineIn(kStepMs));
        // A negative count ends the stream towards the driver. Zero sends nothing and only leads
        // back to the FStop test.
        if (n < 0) {
            ::shutdown(FOurs, SHUT_WR);
            return;
        }
        // send may take only part of the block, so the rest is offered again from done onwards.
        for (int done = 0; done < n;) {
            const ssize_t w =
                ::send(FOurs, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            done += static_cast<int>(w);
        }
    }
}

void TNetBridge::ToLine() {
    std::uint8_t buf[4096];
    while (!FStop) {
        pollfd p{FOurs, POLLIN, 0};
        // A timeout and a failed poll both go back to the FStop test.
        if (::poll(&p, 1, kStepMs) <= 0)
            continue;
        const ssize_t n = ::recv(FOurs, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        if (FLine.Write(buf, static_cast<int>(n), line::DeadlineIn(5000)) != static_cast<int>(n))
            return;
    }
}

} // namespace qevw::pocket
