// A command and a directory change on the same drive never interleave, and the
// window's side never waits for a command.
#include "protocol/DriveAccess.h"
#include "ProtocolFixture.h"

#include "vcl/Forms.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

namespace qevw::test {
namespace {

using namespace std::chrono_literals;
// Upper limit for the waits that are expected to succeed. They return as soon as their event
// comes, so a passing run does not spend it.
constexpr auto Deadline = 5s;

// With no command holding drive 1 (B:), the change runs inside ChangeDrive itself, so its effect
// is there when the call returns and the drive is free again.
TEST(DriveAccessTest, ChangeOfAFreeDriveRunsAtOnceOnTheCallersThread) {
    protocol::TDriveAccess access;
    std::thread::id ranOn;
    EXPECT_EQ(access.ChangeDrive(1, [&] { ranOn = std::this_thread::get_id(); }),
              protocol::TDriveAccess::TChangeResult::Done);
    // A default-constructed thread id equals no running thread's id, so this also fails if the
    // change was never run.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(access.Busy(1));
}

// The test's own thread plays the command by holding drive A:, while a second thread plays the
// window.
TEST(DriveAccessTest, ChangeOfAHeldDriveWaitsForTheCommandWithoutBlocking) {
    protocol::TDriveAccess access;
    access.Acquire(protocol::TDriveAccess::DriveMask(0));
    // Written from two threads without a lock: the window's write comes before its future is
    // ready, and the later ones are made by Release on this thread.
    std::vector<int> ran;
    std::thread::id ranOn;
    // Asked from another thread, as the window does; it must come back at once.
    auto window = std::async(std::launch::async, [&] {
        auto a = access.ChangeDrive(0, [&] {
            ran.push_back(1);
            ranOn = std::this_thread::get_id();
        });
        // A second change on the same held drive, so that the order of the queue can be checked as
        // well.
        auto b = access.ChangeDrive(0, [&] { ran.push_back(2); });
        auto c = access.ChangeDrive(2, [&] { ran.push_back(3); }); // a free drive
        return std::vector{a, b, c};
    });
    // Waiting with a limit comes first because get() has none: a ChangeDrive that blocked on the
    // held drive would be reported here.
    ASSERT_EQ(window.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(window.get(), (std::vector{protocol::TDriveAccess::TChangeResult::Deferred,
                                         protocol::TDriveAccess::TChangeResult::Deferred,
                                         protocol::TDriveAccess::TChangeResult::Done}));
    EXPECT_EQ(ran, std::vector{3});
    EXPECT_EQ(access.PendingChanges(), 2u);
    access.Release(protocol::TDriveAccess::DriveMask(0));
    EXPECT_EQ(ran, (std::vector{3, 1, 2})); // in order, before Release returned
    // A deferred change runs on the thread that releases the drive, not on the one that asked for
    // it.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(access.PendingChanges(), 0u);
    EXPECT_FALSE(access.Busy(0));
}

// The reverse case: here the window's change holds the drive and the command has to wait. The
// change is kept running by a condition variable until the test sets go.
TEST(DriveAccessTest, CommandWaitsWhileAChangeRunsOnItsDrive) {
    protocol::TDriveAccess access;
    std::mutex lock;
    std::condition_variable cv;
    bool started = false, go = false;
    std::atomic<bool> acquired{false};
    auto window = std::async(std::launch::async, [&] {
        access.ChangeDrive(1, [&] {
            std::unique_lock l(lock);
            started = true;
            cv.notify_all();
            // The wait releases the lock while it sleeps, which lets the test see started and set
            // go. It is limited so that the change still ends if an assertion leaves the test
            // early, since the future's destructor waits for this thread.
            cv.wait_for(l, Deadline, [&] { return go; });
        });
    });
    {
        std::unique_lock l(lock);
        // Once started is seen, the change is known to be running and to hold drive 1. Without
        // this step the Acquire calls below could get there first.
        ASSERT_TRUE(cv.wait_for(l, Deadline, [&] { return started; }));
    }
    // A command on another drive goes ahead; one on drive 1 waits for the change.
    access.Acquire(protocol::TDriveAccess::DriveMask(0));
    access.Release(protocol::TDriveAccess::DriveMask(0));
    auto watcher = std::async(std::launch::async, [&] {
        // AllDrives includes drive 1, so this blocks until the change ends even though the other
        // drives are free.
        access.Acquire(protocol::TDriveAccess::AllDrives);
        acquired = true;
        access.Release(protocol::TDriveAccess::AllDrives);
    });
    // Here the timeout is the expected result. A watcher thread that is slow to start times out
    // too, so a late start does not fail the check.
    EXPECT_EQ(watcher.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(acquired);
    {
        // go is set under the lock, so the change cannot test it, find it false and then miss the
        // notification before it sleeps.
        std::lock_guard l(lock);
        go = true;
        cv.notify_all();
    }
    ASSERT_EQ(watcher.wait_for(Deadline), std::future_status::ready);
    EXPECT_TRUE(acquired);
    window.get();
}

// A change that throws straight away passes its exception to the caller of ChangeDrives, but must
// still free its drives and run what was queued behind it.
TEST(DriveAccessTest, AChangeThatThrowsLetsItsDrivesGo) {
    protocol::TDriveAccess access;
    std::atomic<bool> queuedRan{false};
    protocol::TDriveAccess::TChangeResult queued{};
    // Mask 0x3 is drives A: and B:, so the request for drive 0 made inside the change meets a held
    // drive.
    EXPECT_THROW(access.ChangeDrives(0x3,
                                     [&] {
                                         // Asked from another thread while this one runs.
                                         std::async(std::launch::async, [&] {
                                             // The get() after this lambda makes the running
                                             // change wait for the answer, so ChangeDrive has to
                                             // return Deferred at once; waiting for drive 0 would
                                             // block both threads for good.
                                             queued =
                                                 access.ChangeDrive(0, [&] { queuedRan = true; });
                                         }).get();
                                         throw std::bad_alloc();
                                     }),
                 std::bad_alloc);
    EXPECT_EQ(queued, protocol::TDriveAccess::TChangeResult::Deferred);
    EXPECT_TRUE(queuedRan) << "the change queued behind it ran";
    EXPECT_EQ(access.PendingChanges(), 0u);
    for (int d = 0; d < 3; ++d)
        ASSERT_FALSE(access.Busy(d)) << d; // or the watcher below would wait for good
    // The watcher's next command gets its drives.
    auto watcher = std::async(std::launch::async, [&] {
        access.Acquire(protocol::TDriveAccess::AllDrives);
        access.Release(protocol::TDriveAccess::AllDrives);
    });
    EXPECT_EQ(watcher.wait_for(Deadline), std::future_status::ready);
}

// A deferred change has no caller left to catch its exception, so Release hands it to the
// application's exception handler and goes on with the queue.
TEST(DriveAccessTest, AQueuedChangeThatThrowsGoesToTheCentralHandler) {
    std::vector<std::string> handled;
    vcl::Application->SetOnException(
        [&](vcl::TObject*, const std::exception& e) { handled.emplace_back(e.what()); });
    protocol::TDriveAccess access;
    access.Acquire(protocol::TDriveAccess::DriveMask(1)); // a command runs on B:
    bool after = false;
    auto window = std::async(std::launch::async, [&] {
        // Nothing is thrown on this thread: drive 1 is held, so both changes are only queued here
        // and run later inside Release.
        access.ChangeDrive(1, [] { throw std::runtime_error("no such directory"); });
        access.ChangeDrive(1, [&] { after = true; });
    });
    ASSERT_EQ(window.wait_for(Deadline), std::future_status::ready);
    EXPECT_NO_THROW(access.Release(protocol::TDriveAccess::DriveMask(1)));
    // The handler refers to the local vector and Application outlives this test, so it has to be
    // taken off before the test returns.
    vcl::Application->SetOnException(nullptr);
    EXPECT_EQ(handled, std::vector<std::string>{"no such directory"});
    EXPECT_TRUE(after);
    EXPECT_FALSE(access.Busy(1));
    EXPECT_EQ(access.PendingChanges(), 0u);
}

// A change of several drives waits until it can have them all, and later changes may not overtake
// it on any drive they share.
TEST(DriveAccessTest, ChangeOfSeveralDrivesKeepsTheOrderOnEachDrive) {
    protocol::TDriveAccess access;
    access.Acquire(protocol::TDriveAccess::DriveMask(1));
    std::vector<int> ran;
    bool bothHeld = false;
    using R = protocol::TDriveAccess::TChangeResult;
    EXPECT_EQ(access.ChangeDrives(protocol::TDriveAccess::DriveMask(0) |
                                      protocol::TDriveAccess::DriveMask(1),
                                  [&] {
                                      ran.push_back(1);
                                      // Both drives must be held while the change runs: B:, which
                                      // the command has just let go, and A:, which was free all
                                      // along.
                                      bothHeld = access.Busy(0) && access.Busy(1);
                                  }),
              R::Deferred);
    // Drive A: is free, but a change asked earlier waits for it: this one queues behind.
    EXPECT_EQ(access.ChangeDrive(0, [&] { ran.push_back(2); }), R::Deferred);
    // No queued change needs drive 2, so this one runs at once. That puts 3 first in the order
    // checked below, followed by 1 and 2 when B: is released.
    EXPECT_EQ(access.ChangeDrive(2, [&] { ran.push_back(3); }), R::Done);
    access.Release(protocol::TDriveAccess::DriveMask(1));
    EXPECT_EQ(ran, (std::vector{3, 1, 2}));
    EXPECT_TRUE(bothHeld);
    for (int d = 0; d < 3; ++d)
        EXPECT_FALSE(access.Busy(d));
}

// A queued change that also needs a drive a window change is using stays queued: the
// command's end never waits for it, and the window change's end runs it.
TEST(DriveAccessTest, ReleaseNeverWaitsForAQueuedChangesOtherDrives) {
    protocol::TDriveAccess access;
    std::mutex lock;
    std::condition_variable cv;
    bool started = false, go = false;
    std::thread::id ranOn;
    auto window = std::async(std::launch::async, [&] {
        // This change holds C: until go is set, which keeps the two-drive change below from
        // running when A: becomes free.
        access.ChangeDrive(2, [&] {
            std::unique_lock l(lock);
            started = true;
            cv.notify_all();
            cv.wait_for(l, Deadline, [&] { return go; });
        });
        return std::this_thread::get_id();
    });
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(cv.wait_for(l, Deadline, [&] { return started; }));
    }
    access.Acquire(protocol::TDriveAccess::DriveMask(0)); // a command on A:
    EXPECT_EQ(access.ChangeDrives(protocol::TDriveAccess::DriveMask(0) |
                                      protocol::TDriveAccess::DriveMask(2),
                                  [&] { ranOn = std::this_thread::get_id(); }),
              protocol::TDriveAccess::TChangeResult::Deferred);
    // Release runs on a thread of its own so that a wait for C: inside it would show as a timeout.
    auto release = std::async(std::launch::async,
                              [&] { access.Release(protocol::TDriveAccess::DriveMask(0)); });
    ASSERT_EQ(release.wait_for(Deadline), std::future_status::ready);
    // A: is free by now but C: is not, so the change is still in the queue.
    EXPECT_EQ(access.PendingChanges(), 1u);
    {
        std::lock_guard l(lock);
        go = true;
        cv.notify_all();
    }
    ASSERT_EQ(window.wait_for(Deadline), std::future_status::ready);
    // The window's thread ran the queued change at the end of its own ChangeDrive call, after its
    // first change had let C: go.
    EXPECT_EQ(ranOn, window.get());
    EXPECT_EQ(access.PendingChanges(), 0u);
}

// The mask has one bit per drive. The drive whose directory is being set is always in it, and a
// drive letter with a colon at the start of the text adds that drive too.
TEST(DriveAccessTest, DrivesADirectoryTextTouches) {
    // For example, drive 1 with "c:" gives 0x2 | 0x4 = 0x6, in either letter case. "D:" is past
    // the last drive and adds nothing, nor does a colon without a letter or a letter without a
    // colon.
    const struct {
        int drive;
        const char* text;
        unsigned mask;
    } rows[] = {
        {0, "/tmp", 0x1},  {0, "SUB", 0x1}, {1, "", 0x2},     {1, "c:", 0x6},
        {2, "A:SUB", 0x5}, {0, "B:", 0x3},  {0, "D:", 0x1},   {2, "C:", 0x4},
        {1, ":", 0x2},     {1, "b", 0x2},   {0, "a:/x", 0x1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(protocol::TDriveAccess::DrivesForDirectoryText(row.drive, row.text), row.mask)
            << row.drive << " '" << row.text << "'";
    // A null text counts as one that names no other drive.
    EXPECT_EQ(protocol::TDriveAccess::DrivesForDirectoryText(2, nullptr), 0x4u);
}

// The dispatcher holds the drive for the whole command: a change asked for in the
// middle of it runs only after the command's last byte.
class TInterruptingLine : public protocol::TMemoryLine {
public:
    // Called once, from inside Read, when a single request byte is left. For 3F 02 0D that is
    // after 3F and 02 have been read and before 0D. The exchange empties the member before the
    // call, so it cannot fire again until it is set anew.
    std::function<void()> OnRead;
    int Read(void* buf, int count) override {
        if (OnRead && Pending() == 1)
            std::exchange(OnRead, nullptr)();
        return protocol::TMemoryLine::Read(buf, count);
    }
};

class DriveAccessServiceTest : public ::testing::Test {
protected:
    DriveAccessServiceTest() : Owner(Line), Service(Owner, Access, Drives.Set) {
        // Replaces the default pause of at least 100 ms, so the commands run without delay.
        Service.SetPause([](std::chrono::milliseconds) {});
    }
    // The order of these members matters: Owner is built on Line, and Service on Owner, Access and
    // Drives, so each must be declared after what it refers to.
    TDrives Drives;
    TInterruptingLine Line;
    TTestOwner Owner;
    protocol::TDriveAccess Access;
    protocol::TFileService Service;
};

TEST_F(DriveAccessServiceTest, ChangeDuringACommandRunsAfterIt) {
    Drives.Write(0, "P.TXT", "p");
    RescanAllDrives(Drives.Set);
    struct TRow {
        const char* what;
        TBytes request;
        std::size_t replyLength;
        // One bit per drive that the command must hold: 0x1 is A: alone, 0x7 all three. Delete and
        // Initialize name a single drive in their request and still hold every one.
        unsigned heldDrives;
    };
    const TRow rows[] = {
        {"Search on A:", TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("P       TXT"), 15, 0x1},
        {"Attribute rescan holds all", TBytes{0x2B, 0x00, 0x01} + N("P       TXT"), 2, 0x7},
        {"Delete holds all", TBytes{0x2E, 0x01} + N("NONE    TXT"), 2, 0x7},
        {"Initialize holds all", {0x3F, 0x02, 0x0D}, 2, 0x7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<protocol::TDriveAccess::TChangeResult> results;
        // Number of reply bytes already written when each change ran, in the order in which they
        // ran.
        std::vector<std::size_t> writtenWhenRun;
        bool busy[3] = {};
        // Runs on this thread in the middle of CommCommReceive. It notes which drives are held,
        // then has a second thread ask for a change on each, as the window would.
        Line.OnRead = [&] {
            for (int d = 0; d < 3; ++d)
                busy[d] = Access.Busy(d);
            auto window = std::async(std::launch::async, [&] {
                for (int d = 0; d < 3; ++d)
                    results.push_back(Access.ChangeDrive(
                        d, [&] { writtenWhenRun.push_back(Line.Written().size()); }));
            });
            // A failure here leaves only the lambda, not the test; the size checks after the
            // command then catch missing results.
            ASSERT_EQ(window.wait_for(Deadline), std::future_status::ready);
        };
        Line.Feed(row.request);
        testing::internal::CaptureStdout();
        // The count passed is 0 although the whole request is already in the line; the reply
        // length checked below shows that the command is still served in full.
        Service.CommCommReceive(nullptr, 0);
        testing::internal::GetCapturedStdout();
        // Taking the reply out also lets the next row count its written bytes from zero.
        const auto reply = Line.Take();
        EXPECT_EQ(reply.size(), row.replyLength) << Hex(reply);
        ASSERT_EQ(results.size(), 3u);
        ASSERT_EQ(writtenWhenRun.size(), 3u);
        for (int d = 0; d < 3; ++d) {
            const bool held = (row.heldDrives >> d) & 1;
            EXPECT_EQ(busy[d], held) << d;
            EXPECT_EQ(results[static_cast<std::size_t>(d)],
                      held ? protocol::TDriveAccess::TChangeResult::Deferred
                           : protocol::TDriveAccess::TChangeResult::Done);
        }
        // Deferred changes saw the whole reply; changes of free drives ran mid-command.
        for (std::size_t i = 0; i < 3; ++i) {
            if (results[i] == protocol::TDriveAccess::TChangeResult::Deferred) {
                // The last entry belongs to a deferred change whenever there is one. For Search,
                // B: and C: change mid-command and A: comes last, with all 15 bytes written.
                EXPECT_EQ(writtenWhenRun.back(), row.replyLength);
            }
        }
        EXPECT_EQ(Access.PendingChanges(), 0u);
    }
}

} // namespace
} // namespace qevw::test
