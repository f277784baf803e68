// The narrow line the file service talks through: bytes in, bytes out. The same
// dispatcher runs over the serial component, an in-memory line or anything else.
#pragma once

namespace protocol {

class TLine {
public:
    virtual ~TLine() = default;
    // Reads up to count bytes; returns the number delivered, 0 when none came within
    // the line's read time-out. Failures of the line itself are raised as exceptions.
    virtual int Read(void* buf, int count) = 0;
    // Writes count bytes; failures are raised as exceptions.
    virtual void Write(const void* buf, int count) = 0;
    // Sends what the line holds back of earlier Writes, before a pause: the far end may
    // time what came before it. Failures are raised as exceptions. No default: a line that
    // passes its Writes on must pass this on too, or the far end sees a pause too early.
    virtual void Flush() = 0;
};

} // namespace protocol
