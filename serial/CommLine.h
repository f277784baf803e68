// The file service's line over the serial component.
#pragma once

#include "protocol/Line.h"
#include "serial/Comm.h"

#include <algorithm>
#include <cstdint>

namespace serial {

class TCommLine : public protocol::TLine {
public:
    explicit TCommLine(TComm& comm) : FComm(comm) {}
    // One read of the component: 0 bytes after its 1000 ms read time-out.
    int Read(void* buf, int count) override { return FComm.Read(buf, count); }
    // A block goes in one Write; only a component set to an output queue smaller than a
    // block (which refuses a longer Write) is given it in pieces that fit.
    void Write(const void* buf, int count) override {
        const int piece = static_cast<int>(std::max<std::uint32_t>(FComm.WriteLimit(), 1));
        const auto* bytes = static_cast<const std::uint8_t*>(buf);
        for (int at = 0; at < count; at += piece)
            FComm.Write(bytes + at, std::min(piece, count - at));
    }
    void Flush() override { FComm.Flush(); }

private:
    TComm& FComm;
};

} // namespace serial
