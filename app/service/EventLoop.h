// The main thread's event loop as the service uses it: timers, a descriptor watched for
// reading, work handed over from other threads, and the end. The service is given one: its
// own poll loop without a window (PollLoop.h), or the window system's under the windows.
// Every callback runs on the loop's thread, guarded: nothing it raises leaves the loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class TLoopTimer {
public:
    enum class TMode { Repeat, Once };
    virtual ~TLoopTimer() = default; // a timer destroyed never fires again
    // (Re)starts: the first time-out one interval from now on the loop's clock.
    virtual void Start(std::chrono::milliseconds interval, TMode mode = TMode::Repeat) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

// Watching ends when it is destroyed.
class TLoopWatch {
public:
    virtual ~TLoopWatch() = default;
};

class TEventLoop {
public:
    virtual ~TEventLoop() = default;

    // Loop thread only.
    virtual std::unique_ptr<TLoopTimer> MakeTimer(std::function<void()> onTimeout) = 0;
    // onReadable runs while fd has something to read (the callback reads it).
    virtual std::unique_ptr<TLoopWatch> WatchReadable(int fd, std::function<void()> onReadable) = 0;

    // Any thread; returns at once. fn runs on the loop's thread, later, in the order posted.
    virtual void Post(std::function<void()> fn) = 0;
    virtual bool OnLoopThread() const = 0;

    // Runs until Quit is called from a callback.
    virtual void Run() = 0;
    virtual void Quit() = 0;
    // Runs what is ready now without waiting (the class library's ProcessMessages).
    virtual void ProcessReady() = 0;
    // Runs the loop (no user input meanwhile) until done() holds; done is asked after each
    // round, and a Post from the thread that makes it hold wakes the loop to ask.
    virtual void RunUntil(const std::function<bool()>& done) = 0;
};
