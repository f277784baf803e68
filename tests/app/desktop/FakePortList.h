// A device list the test changes at will; a change is announced through an eventfd as the
// system's list announces it through udev's socket.
#pragma once

#include "line/ports/SerialPortList.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

class TFakePortList : public line::TSerialPortList {
public:
    TFakePortList() : FFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~TFakePortList() override { ::close(FFd); }
    TFakePortList(const TFakePortList&) = delete;
    TFakePortList& operator=(const TFakePortList&) = delete;

    std::vector<line::TSerialPortInfo> Ports() override {
        ++Reads;
        return List;
    }
    int ChangeFd() const override { return FFd; }
    bool TakeChanges() override {
        std::uint64_t n = 0;
        return ::read(FFd, &n, sizeof n) == sizeof n;
    }
    void Announce() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(FFd, &one, sizeof one);
    }

    std::vector<line::TSerialPortInfo> List;
    int Reads = 0;

private:
    int FFd;
};
