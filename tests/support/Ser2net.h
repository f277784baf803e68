// A real ser2net on loopback serving one serial device (a pty slave in the tests), as an
// RFC 2217 server, started and stopped by its pid; and a free loopback port to put it on.
#pragma once

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qevw::testsupport {

// A port nothing listens on now: the kernel's pick for port 0 on 127.0.0.1.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// True when something accepts connections on 127.0.0.1:port.
inline bool LoopbackListening(int port) {
    const std::string table = ReadAll("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", port);
    return table.find(local) != std::string::npos;
}

class TSer2net {
public:
    // device: the serial side; dir: where the configuration and ser2net's output go.
    TSer2net(std::string device, std::string dir, int port = FreeLoopbackPort())
        : FDevice(std::move(device)), FDir(std::move(dir)), FPort(port) {}

    int Port() const { return FPort; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(FPort); }
    std::string Log() const { return ReadAll(FDir + "/ser2net.err"); }
    // True while ser2net holds its serial side open (it opens it for a client only).
    bool HoldsDevice() const { return FChild && FChild->Holds(FDevice); }

    // Starts it and waits until it listens; false when it does not within the limit.
    bool Start() {
        const std::string config = FDir + "/ser2net.yaml";
        std::ofstream(config) << "connection: &line\n"
                              << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << FPort
                              << "\n"
                              << "  connector: serialdev," << FDevice << ",9600n81,local\n"
                              << "  options:\n"
                              << "    kickolduser: true\n";
        // -n: stays in front (its pid is ours to stop), -u: no lock files.
        FChild =
            std::make_unique<TChild>(std::vector<std::string>{"ser2net", "-n", "-u", "-c", config},
                                     std::vector<std::string>{}, FDir,
                                     TChildIo::Files(FDir + "/ser2net.out", FDir + "/ser2net.err"));
        return WaitFor([this] { return LoopbackListening(FPort); });
    }
    void Stop() {
        if (!FChild)
            return;
        FChild->Signal(SIGTERM);
        if (FChild->Wait() < 0)
            FChild->Signal(SIGKILL);
        FChild.reset();
    }
    ~TSer2net() { Stop(); }

private:
    std::string FDevice, FDir;
    int FPort;
    std::unique_ptr<TChild> FChild;
};

} // namespace qevw::testsupport
