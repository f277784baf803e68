// What every event loop the service is given must do, as one suite of typed tests: a test
// file instantiates it for its implementation (INSTANTIATE_TYPED_TEST_SUITE_P). The loop runs
// on the test's thread; a watchdog timer ends a loop that never gets its event.
#pragma once

#include "app/service/EventLoop.h"
#include "tests/support/CaughtExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// TLoop must be default-constructible, as each test gets a fresh loop as a member. The tests reach
// it through this->, which C++ requires for members of a base that depends on a template
// parameter.
template <typename TLoop> class EventLoopContract : public ::testing::Test {
protected:
    // Runs the loop until a callback quits it, or fails after the watchdog's time.
    void RunGuarded() {
        // The flag tells the two ways out of Run() apart: a quit by the test's own callback leaves
        // it false, one by the watchdog sets it.
        bool timedOut = false;
        auto watchdog = FLoop.MakeTimer([&] {
            timedOut = true;
            FLoop.Quit();
        });
        // The timer is local, so it is destroyed on return and cannot end a later run in the same
        // test. Twenty seconds is far above the longest wait used here, about 450 ms.
        watchdog->Start(std::chrono::seconds(20), TLoopTimer::TMode::Once);
        FLoop.Run();
        EXPECT_FALSE(timedOut) << "the loop never got its event";
    }
    TLoop FLoop;
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, PostsFromAnotherThreadRunOnTheLoopThreadInOrder) {
    auto& loop = this->FLoop;
    std::vector<int> order;
    std::vector<bool> onLoop;
    // Starts as true, the wrong answer, so the check fails unless the thread really stored false.
    // It is read only after join(), which makes a plain bool enough.
    bool otherThreadOnLoop = true;
    std::thread poster([&] {
        otherThreadOnLoop = loop.OnLoopThread();
        // The number is captured by value, because the loop variable has moved on by the time the
        // callback runs.
        for (int i = 0; i < 100; ++i)
            loop.Post([&, i] {
                // Neither vector has a lock: they are touched only by callbacks on the loop's
                // thread and, after the run, by the test on that same thread. The post numbered 99
                // quits, so with the order kept the other 99 have run before it.
                order.push_back(i);
                onLoop.push_back(loop.OnLoopThread());
                if (i == 99)
                    loop.Quit();
            });
    });
    // Posts may arrive before Run() starts or while it runs; an implementation must keep the early
    // ones.
    this->RunGuarded();
    poster.join();
    EXPECT_FALSE(otherThreadOnLoop);
    EXPECT_TRUE(loop.OnLoopThread());
    // ASSERT, because the indexing below would leave the vectors if posts were missing.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
        EXPECT_TRUE(onLoop[static_cast<size_t>(i)]);
    }
}

TYPED_TEST_P(EventLoopContract, ShorterTimerFiresFirstAndOnceTimerOnlyOnce) {
    auto& loop = this->FLoop;
    std::vector<std::string> fired;
    auto once = loop.MakeTimer([&] { fired.push_back("once"); });
    int repeats = 0;
    // Declared before it is assigned so that the callback can stop its own timer through this
    // pointer.
    std::unique_ptr<TLoopTimer> repeat;
    repeat = loop.MakeTimer([&] {
        fired.push_back("repeat");
        // Ends the run at the third firing, about 450 ms in. A once timer of 1 ms that wrongly
        // repeated would have added many entries by then.
        if (++repeats == 3) {
            repeat->Stop();
            loop.Quit();
        }
    });
    once->Start(std::chrono::milliseconds(1), TLoopTimer::TMode::Once);
    // Started without a mode, which must mean repeating.
    repeat->Start(std::chrono::milliseconds(150));
    EXPECT_TRUE(once->Active());
    EXPECT_TRUE(repeat->Active());
    this->RunGuarded();
    EXPECT_EQ(fired, (std::vector<std::string>{"once", "repeat", "repeat", "repeat"}));
    // Nobody stopped this timer: a once timer has to become inactive by firing.
    EXPECT_FALSE(once->Active());
    EXPECT_FALSE(repeat->Active());
}

TYPED_TEST_P(EventLoopContract, StoppedOrDestroyedTimerNeverFires) {
    auto& loop = this->FLoop;
    bool stoppedFired = false, destroyedFired = false;
    auto stopped = loop.MakeTimer([&] { stoppedFired = true; });
    auto destroyed = loop.MakeTimer([&] { destroyedFired = true; });
    auto end = loop.MakeTimer([&] { loop.Quit(); });
    // Both timers are running before one is stopped and the other destroyed. The end timer leaves
    // them 100 ms, enough for a 1 ms timer that was still armed to show itself.
    stopped->Start(std::chrono::milliseconds(1));
    destroyed->Start(std::chrono::milliseconds(1));
    end->Start(std::chrono::milliseconds(100), TLoopTimer::TMode::Once);
    stopped->Stop();
    destroyed.reset();
    this->RunGuarded();
    EXPECT_FALSE(stoppedFired);
    EXPECT_FALSE(destroyedFired);
}

TYPED_TEST_P(EventLoopContract, WatchRunsWhenItsDescriptorIsReadableAndStopsWhenDestroyed) {
    auto& loop = this->FLoop;
    int fds[2];
    // O_NONBLOCK lets the reading loop below end with -1 when the pipe is empty; a blocking read
    // would hold up the whole event loop.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string read;
    std::unique_ptr<TLoopWatch> watch;
    watch = loop.WatchReadable(fds[0], [&] {
        char buffer[16];
        // Drains the pipe at each call and appends, so "ab" results whether the two bytes arrive
        // together or in two calls.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<size_t>(n));
        if (read == "ab") {
            // The watch is destroyed from inside its own callback, which then still uses its
            // captures to quit. An implementation must keep the running callback alive until it
            // returns.
            watch.reset();
            loop.Quit();
        }
    });
    std::thread writer([&] {
        [[maybe_unused]] ssize_t n = ::write(fds[1], "a", 1);
        loop.Post([&] { n = ::write(fds[1], "b", 1); });
    });
    this->RunGuarded();
    writer.join();
    EXPECT_EQ(read, "ab");
    // Unwatched now: what comes next is not read.
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    // The "c" stays unread in the pipe during these 50 ms, so a watch still registered would be
    // called and change the string.
    auto end = loop.MakeTimer([&] { loop.Quit(); });
    end->Start(std::chrono::milliseconds(50), TLoopTimer::TMode::Once);
    this->RunGuarded();
    EXPECT_EQ(read, "ab");
    ::close(fds[0]);
    ::close(fds[1]);
}

TYPED_TEST_P(EventLoopContract, RunUntilReturnsOnceAnotherThreadMadeItHold) {
    auto& loop = this->FLoop;
    std::atomic<bool> done{false};
    bool ranMeanwhile = false;
    loop.Post([&] { ranMeanwhile = true; });
    std::thread worker([&] {
        done = true;
        // The empty post only wakes the loop, so that it tests the condition again after done was
        // set.
        loop.Post([] {});
    });
    loop.RunUntil([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(done);
    // RunUntil may return before the first post had its turn, so whatever is left is run before
    // the check.
    loop.ProcessReady();
    EXPECT_TRUE(ranMeanwhile);
}

TYPED_TEST_P(EventLoopContract, ProcessReadyRunsWhatIsPostedWithoutWaiting) {
    auto& loop = this->FLoop;
    int ran = 0;
    loop.Post([&] { ++ran; });
    loop.Post([&] { ++ran; });
    // A timer far off does not hold it.
    auto far = loop.MakeTimer([] {});
    far->Start(std::chrono::hours(1));
    loop.ProcessReady();
    EXPECT_EQ(ran, 2);
    // Nothing new was posted, so the count stays at 2: a callback runs once and is then gone.
    loop.ProcessReady();
    EXPECT_EQ(ran, 2);
}

TYPED_TEST_P(EventLoopContract, WhatACallbackRaisesGoesToTheCentralHandler) {
    auto& loop = this->FLoop;
    // Must exist before the loop runs, to collect what the callbacks throw.
    TCaughtExceptions caught;
    loop.Post([] { throw std::runtime_error("posted"); });
    auto timer = loop.MakeTimer([] { throw std::runtime_error("timer"); });
    timer->Start(std::chrono::milliseconds(1), TLoopTimer::TMode::Once);
    // This timer fires after both exceptions, so reaching the quit also proves that a throwing
    // callback does not end the loop.
    auto end = loop.MakeTimer([&] { loop.Quit(); });
    end->Start(std::chrono::milliseconds(100), TLoopTimer::TMode::Once);
    this->RunGuarded();
    EXPECT_EQ(caught.Messages(), (std::vector<std::string>{"posted", "timer"}));
}

// A new test must be added to this list too: googletest reports a typed test that is defined but
// not registered.
REGISTER_TYPED_TEST_SUITE_P(EventLoopContract, PostsFromAnotherThreadRunOnTheLoopThreadInOrder,
                            ShorterTimerFiresFirstAndOnceTimerOnlyOnce,
                            StoppedOrDestroyedTimerNeverFires,
                            WatchRunsWhenItsDescriptorIsReadableAndStopsWhenDestroyed,
                            RunUntilReturnsOnceAnotherThreadMadeItHold,
                            ProcessReadyRunsWhatIsPostedWithoutWaiting,
                            WhatACallbackRaisesGoesToTheCentralHandler);
