/*
 * Runs timers, descriptor callbacks and posted calls on one thread, a round at a time. A round
 * polls, empties the wake counter, then runs posted calls, due timers and ready watches, in that
 * order. Each timer or watch is a state object shared between the loop's list and the handle its
 * owner holds; destroying the handle marks the state dead and takes it off the list. Only the
 * posted queue has a lock, so all else belongs to the loop's thread. Handles refer to the loop and
 * must go before it.
 */
#include "app/service/PollLoop.h"

#include "app/service/MainThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

class TPollLoop::TTimer final : public TLoopTimer {
public:
    TTimer(TPollLoop& loop, std::shared_ptr<TTimerState> state)
        : FLoop(loop), FState(std::move(state)) {}
    ~TTimer() override {
        // Cleared before the erase because RunDueTimers may still hold this state in its list of
        // due timers and checks the flag before calling.
        FState->Active = false;
        std::erase(FLoop.FTimers, FState);
    }
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    void Start(std::chrono::milliseconds interval, TMode mode) override {
        // A negative interval counts as zero, due in the next pass. Starting a running timer again
        // simply moves its due time.
        FState->Interval = std::max(interval, std::chrono::milliseconds(0));
        FState->Mode = mode;
        FState->Due = FLoop.FClock.Now() + FState->Interval;
        FState->Active = true;
    }
    void Stop() override { FState->Active = false; }
    bool Active() const override { return FState->Active; }

private:
    TPollLoop& FLoop;
    std::shared_ptr<TTimerState> FState;
};

class TPollLoop::TWatch final : public TLoopWatch {
public:
    TWatch(TPollLoop& loop, std::shared_ptr<TWatchState> state)
        : FLoop(loop), FState(std::move(state)) {}
    ~TWatch() override {
        // A round under way works on its own copy of the list; this flag is what keeps it from
        // calling a watch that has gone.
        FState->Removed = true;
        std::erase(FLoop.FWatches, FState);
    }
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

private:
    TPollLoop& FLoop;
    std::shared_ptr<TWatchState> FState;
};

TPollLoop::TPollLoop(const vcl::TClock& clock)
    : FClock(clock), FThread(std::this_thread::get_id()),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FWake < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

TPollLoop::~TPollLoop() {
    ::close(FWake);
}

std::unique_ptr<TLoopTimer> TPollLoop::MakeTimer(std::function<void()> onTimeout) {
    auto state = std::make_shared<TTimerState>();
    state->OnTimeout = std::move(onTimeout);
    FTimers.push_back(state);
    return std::make_unique<TTimer>(*this, std::move(state));
}

std::unique_ptr<TLoopWatch> TPollLoop::WatchReadable(int fd, std::function<void()> onReadable) {
    auto state = std::make_shared<TWatchState>(TWatchState{fd, std::move(onReadable)});
    FWatches.push_back(state);
    return std::make_unique<TWatch>(*this, std::move(state));
}

void TPollLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FPostLock);
        FPosted.push_back(std::move(fn));
    }
    // Written after the call is queued, so a loop woken by it finds the call there.
    const std::uint64_t one = 1;
    // Only a counter at its maximum refuses, and then the loop is woken already.
    [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
}

bool TPollLoop::OnLoopThread() const {
    return std::this_thread::get_id() == FThread;
}

void TPollLoop::Run() {
    while (!FQuit)
        Round(true);
    // Reset on the way out so that the loop can run again. A Quit made before Run makes that Run
    // return at once, without a round.
    FQuit = false;
}

void TPollLoop::Quit() {
    FQuit = true;
}

void TPollLoop::ProcessReady() {
    Round(false);
}

void TPollLoop::RunUntil(const std::function<bool()>& done) {
    // The condition is tested only between rounds, so whatever makes it true has to wake the loop
    // as well. FQuit is not looked at here and stays set for Run.
    while (!done())
        Round(true);
}

int TPollLoop::TimeoutMs() const {
    std::optional<vcl::TClock::TTimePoint> nearest;
    for (const auto& timer : FTimers)
        if (timer->Active && (!nearest || timer->Due < *nearest))
            nearest = timer->Due;
    if (!nearest)
        return -1;
    const auto left = *nearest - FClock.Now();
    if (left <= left.zero())
        return 0;
    // Rounded up: waking before the timer is due would only wait again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the value within an int; a wait cut short by it finds no timer due, and the
    // next round waits on.
    return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

void TPollLoop::Round(bool wait) {
    // A copy, since callbacks may add or remove watches meanwhile: entry i keeps matching fds[i +
    // 1], and a state lives on even if its own callback destroys the handle.
    std::vector<std::shared_ptr<TWatchState>> watches = FWatches;
    std::vector<pollfd> fds;
    fds.reserve(watches.size() + 1);
    fds.push_back({FWake, POLLIN, 0});
    for (const auto& watch : watches)
        fds.push_back({watch->Fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), wait ? TimeoutMs() : 0);
    // A signal may interrupt the wait; the round then goes on with posted calls and timers and
    // skips the watches.
    if (ready < 0 && errno != EINTR)
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // Emptied before the queue is taken. The other way round, a post arriving in between would
    // have its wake-up erased and could lie until something else ended the wait.
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(FWake, &count, sizeof count);
    }
    RunPosted();
    RunDueTimers();
    for (std::size_t i = 0; ready > 0 && i < watches.size(); ++i)
        if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !watches[i]->Removed)
            Guarded(watches[i]->OnReadable);
}

void TPollLoop::RunPosted() {
    // The queue is swapped out so that calls run without the lock and may post themselves; what
    // they post waits for the next round.
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(FPostLock);
        posted.swap(FPosted);
    }
    for (const auto& fn : posted)
        Guarded(fn);
}

void TPollLoop::RunDueTimers() {
    const auto now = FClock.Now();
    std::vector<std::shared_ptr<TTimerState>> due;
    for (const auto& timer : FTimers)
        if (timer->Active && timer->Due <= now)
            due.push_back(timer);
    for (const auto& timer : due) {
        if (!timer->Active || timer->Due > now)
            continue; // stopped or started again by an earlier callback
        if (timer->Mode == TLoopTimer::TMode::Once)
            timer->Active = false;
        else
            timer->Due = now + timer->Interval;
        // The due time was moved on before the call, so a Stop or Start made inside it holds.
        // Missed ticks are not made up: with interval 100, due at 1000 and reached at 1250, it
        // fires once and is next due at 1350.
        const std::function<void()> onTimeout = timer->OnTimeout; // the timer may go in it
        Guarded(onTimeout);
    }
}
