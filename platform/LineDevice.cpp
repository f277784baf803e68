/*
 * Turns time-outs into steady-clock deadlines and back into poll arguments, guards the shared
 * event mask behind the open check, and supplies the termios device as the line device.
 */
#include "platform/LineDevice.h"

#include "platform/TermiosDevice.h"

#include <algorithm>

namespace platform {

TDeadline DeadlineIn(std::uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int PollMsLeft(TDeadline deadline) {
    if (deadline == kNoDeadline)
        return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= TDeadline::duration::zero())
        return 0;
    // Rounded up, so 0.3 ms left gives 1 and not an early 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

bool TLineDevice::SetMask(std::uint32_t mask) {
    if (!IsOpen())
        return false;
    // Stored before Wake, so a thread it wakes can already load the new mask.
    FMask.store(mask);
    Wake();
    return true;
}

bool TLineDevice::GetMask(std::uint32_t& mask) const {
    if (!IsOpen())
        return false;
    mask = FMask.load();
    return true;
}

std::unique_ptr<TLineDevice> MakeLineDevice(const std::string&) {
    return std::make_unique<TTermiosDevice>();
}

} // namespace platform
