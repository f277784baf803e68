/*
 * Holds what the kinds of line share: deadline arithmetic, the event mask, and a cancel signal
 * made of an atomic flag and an eventfd that waits can poll.
 */
#include "line/LineDevice.h"

#include <algorithm>

#include <sys/eventfd.h>
#include <unistd.h>

namespace line {

TDeadline DeadlineIn(std::uint32_t ms) {
    return DeadlineIn(ms, std::chrono::steady_clock::now());
}

int PollMsLeft(TDeadline deadline) {
    if (deadline == kNoDeadline)
        return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= TDeadline::duration::zero())
        return 0;
    // 0.4 ms left becomes 1, not 0; the cap below keeps very long waits within int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

bool TLineDevice::SetMask(std::uint32_t mask) {
    if (!IsOpen())
        return false;
    // Stored before the wake-up, so the woken wait can find the new mask.
    FMask.store(mask);
    Wake();
    return true;
}

TLineDevice::~TLineDevice() {
    if (FCancelFd >= 0)
        ::close(FCancelFd);
}

void TLineDevice::CancelTransfers() {
    FCancelled.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FCancelFd, &one, sizeof one);
    EndTransfers();
}

void TLineDevice::ResetCancel() {
    if (FCancelFd < 0)
        FCancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Reading zeroes the count, which until then keeps the descriptor readable for later polls
    // too; EFD_NONBLOCK makes a read with nothing pending return at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(FCancelFd, &count, sizeof count);
    FCancelled.store(false);
}

bool TLineDevice::GetMask(std::uint32_t& mask) const {
    if (!IsOpen())
        return false;
    mask = FMask.load();
    return true;
}

} // namespace line
