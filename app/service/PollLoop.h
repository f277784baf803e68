// The event loop of the program without a window: one poll(2) over the watched descriptors
// and an eventfd that posts from other threads write to, with a time-out to the nearest timer
// as the loop's clock tells it. It waits in poll, never spins.
#pragma once

#include "app/service/EventLoop.h"
#include "vcl/Clock.h"

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TPollLoop final : public TEventLoop {
public:
    // The thread that makes the loop is its thread.
    explicit TPollLoop(const vcl::TClock& clock = vcl::TClock::System());
    ~TPollLoop() override;
    TPollLoop(const TPollLoop&) = delete;
    TPollLoop& operator=(const TPollLoop&) = delete;

    std::unique_ptr<TLoopTimer> MakeTimer(std::function<void()> onTimeout) override;
    std::unique_ptr<TLoopWatch> WatchReadable(int fd, std::function<void()> onReadable) override;
    void Post(std::function<void()> fn) override;
    bool OnLoopThread() const override;
    void Run() override;
    void Quit() override;
    void ProcessReady() override;
    void RunUntil(const std::function<bool()>& done) override;

private:
    struct TTimerState {
        std::function<void()> OnTimeout;
        vcl::TClock::TTimePoint Due{};
        std::chrono::milliseconds Interval{0};
        TLoopTimer::TMode Mode = TLoopTimer::TMode::Repeat;
        bool Active = false;
    };
    struct TWatchState {
        int Fd;
        std::function<void()> OnReadable;
        bool Removed = false;
    };
    class TTimer;
    class TWatch;

    // One wait (when wait is set) and everything that is due after it.
    void Round(bool wait);
    int TimeoutMs() const; // -1: no timer runs
    void RunPosted();
    void RunDueTimers();

    const vcl::TClock& FClock;
    const std::thread::id FThread;
    int FWake = -1; // eventfd: a post makes it readable
    std::mutex FPostLock;
    std::deque<std::function<void()>> FPosted;
    std::vector<std::shared_ptr<TTimerState>> FTimers;
    std::vector<std::shared_ptr<TWatchState>> FWatches;
    bool FQuit = false;
};
