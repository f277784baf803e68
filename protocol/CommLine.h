// The file service's line over the serial component.
#pragma once

#include "protocol/Line.h"
#include "serial/Comm.h"

namespace qevw {

class TCommLine : public TLine {
public:
    explicit TCommLine(TComm& comm) : FComm(comm) {}
    // One read of the component: 0 bytes after its 1000 ms read time-out.
    int Read(void* buf, int count) override { return FComm.Read(buf, count); }
    void Write(const void* buf, int count) override { FComm.Write(buf, count); }
    void Flush() override { FComm.Flush(); }

private:
    TComm& FComm;
};

} // namespace qevw
