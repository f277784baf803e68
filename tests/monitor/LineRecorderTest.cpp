#include "MonitorFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace qevw::test {
namespace {

const TBytes OpenData = TBytes{0x21, 0x03, 0x01, 0x01} + N("DATA    TXT");
const TBytes CreateNew = TBytes{0x20, 0x05, 0x01, 0x20} + N("NEW     TXT");

class LineRecorderTest : public TMonitorTest {
protected:
    void SetUp() override {
        Drives.Write(1, "DATA.TXT", Pattern(300));
        Rescan();
    }
};

TEST_F(LineRecorderTest, CountersFollowASession) {
    std::size_t sent = Serve(OpenData).size();
    sent += Serve({0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20}).size();
    const monitor::TCommandRecord read = Last();
    EXPECT_EQ(read.Blocks, 3u);
    // Timed: the echo and the three blocks each wait for an answer; the length and the
    // three acks are each answered.
    EXPECT_EQ(read.RoundTrips, 4);
    EXPECT_EQ(read.Turnarounds, 4);
    sent += Serve(CreateNew).size();
    sent +=
        Serve(TBytes{0x24, 0x05} + TBytes{0x02, 1, 2, 0x00} + Block({1, 2}) + TBytes{0, 0}).size();
    const monitor::TCommandRecord write = Last();
    EXPECT_EQ(write.Blocks, 2u);
    EXPECT_EQ(write.RoundTrips, 3);           // the echo and both replies wait for the next count
    EXPECT_EQ(write.Turnarounds, 2);          // each block's sum is answered
    sent += Serve({0x30, 0x00}).size();       // unknown
    sent += Serve({0x29, 0x03, 0x00}).size(); // cut off
    sent += Serve(TBytes{0x2E, 0x01} + N("MISSING TXT")).size(); // error reply

    const monitor::TLineCounters c = Recorder.Counters();
    EXPECT_EQ(c.Commands, 7u);
    EXPECT_EQ(c.Blocks, 5u);
    EXPECT_EQ(c.Retries, 1u);
    EXPECT_EQ(c.UnknownFrames, 1u);
    EXPECT_EQ(c.TimeOuts, 1u);
    EXPECT_EQ(c.Errors, 1u);
    EXPECT_EQ(c.Dropped, 0u);
    EXPECT_EQ(c.BytesIn, 15u + 9 + 15 + 12 + 2 + 3 + 13);
    EXPECT_EQ(c.BytesOut, sent);
    Recorder.NoteDeviceLost();
    EXPECT_EQ(Recorder.Counters().DeviceLosses, 1u);
}

// A line whose peer takes the time a test gives, on the fixture's clock: its answer to what
// the host sent (the first read after a write), its pace within a frame (every other read).
// The host's work on each block comes from an observer told after the recorder.
struct TPacedLine : protocol::TLine {
    TPacedLine(protocol::TMemoryLine& line, qevw::testsupport::TFakeClock& clock)
        : Inner(line), Clock(clock) {}
    int Read(void* buffer, int count) override {
        if (++Reads == LateRead)
            Clock.Advance(Late);
        if (AfterWrite && !Answers.empty())
            Clock.Advance(Answers[Answered++ % Answers.size()]);
        else
            Clock.Advance(Pace);
        AfterWrite = false;
        return Inner.Read(buffer, count);
    }
    void Write(const void* buffer, int count) override {
        AfterWrite = true;
        Inner.Write(buffer, count);
    }
    void Flush() override { Inner.Flush(); }
    // From the next read on, as if the line had been silent.
    void Restart() { AfterWrite = false, Answered = 0, Reads = 0; }

    protocol::TMemoryLine& Inner;
    testsupport::TFakeClock& Clock;
    std::vector<std::chrono::microseconds> Answers;
    std::chrono::microseconds Pace{0};
    int LateRead = 0; // this read (counted from the last Restart) also takes Late
    std::chrono::microseconds Late{0};
    std::size_t Answered = 0;
    int Reads = 0;
    bool AfterWrite = false;
};
struct THostWork : protocol::TFileServiceObserver {
    explicit THostWork(testsupport::TFakeClock& clock) : Clock(clock) {}
    void BlockMoved(protocol::TBlockDirection, std::uint8_t, protocol::TBlockAnswer) override {
        if (!Work.empty())
            Clock.Advance(Work[Blocks++ % Work.size()]);
    }
    testsupport::TFakeClock& Clock;
    std::vector<std::chrono::microseconds> Work;
    std::size_t Blocks = 0;
};

class LineRecorderTimesTest : public LineRecorderTest {
protected:
    LineRecorderTimesTest()
        : Paced(Line, Clock), PacedOwner(Paced), PacedRecording(PacedOwner, Recorder),
          PacedService(PacedRecording, Access, Drives.Set), Work(Clock) {
        PacedService.AddObserver(Recorder);
        PacedService.AddObserver(Work);
        PacedService.SetPause([](std::chrono::milliseconds) {});
    }
    ~LineRecorderTimesTest() override {
        for (auto& slot : PacedOwner.Table.Slot)
            if (slot.hostFile >= 0)
                ::close(slot.hostFile);
    }
    monitor::TCommandRecord Timed(const TBytes& request) {
        Line.Feed(request);
        PacedService.CommCommReceive(nullptr, 0);
        return Last();
    }

    TPacedLine Paced;
    TTestOwner PacedOwner;
    monitor::TRecordingOwner PacedRecording;
    protocol::TFileService PacedService;
    THostWork Work;
};

std::vector<std::uint32_t> Samples(const std::uint32_t* values, int n) {
    return {values, values + n};
}

// Every span of a record is what the peer and the host took, to the microsecond: the round
// trip from the host's last byte to the peer's first, the turnaround from the peer's last byte
// to the host's reply (a block's own pace in neither), the duration from the first byte to the
// last, and the start on the time of day.
TEST_F(LineRecorderTimesTest, SpansAreWhatThePeerAndTheHostTook) {
    using std::chrono::microseconds;
    const struct {
        const char* name;
        TBytes before; // served untimed first
        TBytes timed;
        std::vector<std::uint32_t> turnarounds, roundTrips;
    } cases[] = {
        // Read: the echo and each block wait for the peer; the length and each ack are
        // answered, the first at once, the others after the host's work on the block.
        {"read three blocks",
         OpenData,
         {0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20},
         {0, 700, 1300, 1900},
         {3000, 5000, 7000, 11000}},
        // Write: the echo and each reply wait for the next count; each block's sum is
        // answered after the host has written it.
        {"write two blocks",
         CreateNew,
         TBytes{0x24, 0x05} + Block({1, 2}) + Block({3}) + TBytes{0, 0},
         {700, 1300},
         {3000, 5000, 7000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Paced.Answers.clear();
        Paced.Pace = microseconds{0};
        Work.Work.clear();
        EXPECT_EQ(Timed(c.before).Outcome, monitor::TOutcome::Ok);

        Paced.Restart();
        Paced.Answers = {microseconds{3000}, microseconds{5000}, microseconds{7000},
                         microseconds{11000}};
        Paced.Pace = microseconds{50};
        Work.Work = {microseconds{700}, microseconds{1300}, microseconds{1900}};
        Work.Blocks = 0;
        const auto before = Clock.Elapsed();
        const monitor::TCommandRecord r = Timed(c.timed);
        const auto took = Clock.Elapsed() - before;
        EXPECT_EQ(r.Outcome, monitor::TOutcome::Ok);
        EXPECT_EQ(Samples(r.TurnaroundUs, r.Turnarounds), c.turnarounds);
        EXPECT_EQ(Samples(r.RoundTripUs, r.RoundTrips), c.roundTrips);
        EXPECT_EQ(r.DurationUs, std::chrono::duration_cast<microseconds>(took).count());
        EXPECT_GT(Paced.Reads, r.RoundTrips) << "some reads kept the frame's own pace";
        EXPECT_EQ(r.StartUs, std::chrono::duration_cast<microseconds>(
                                 (testsupport::TFakeClock::WallStart + before).time_since_epoch())
                                 .count());
    }
}

// The turnaround runs from a block's last byte to the reply: a pocket computer that is slow
// in the middle of its block does not make the host look slow.
TEST_F(LineRecorderTimesTest, TurnaroundRunsFromTheBlocksLastByte) {
    EXPECT_EQ(Timed(CreateNew).Outcome, monitor::TOutcome::Ok);
    Paced.Restart();
    Paced.LateRead = 4; // the block's first data byte, after the code, slot and count
    Paced.Late = std::chrono::milliseconds{40};
    Work.Work = {std::chrono::microseconds{2000}};
    const auto before = Clock.Elapsed();
    const monitor::TCommandRecord write =
        Timed(TBytes{0x24, 0x05} + Block({1, 2, 3}) + TBytes{0, 0});
    EXPECT_EQ(write.Outcome, monitor::TOutcome::Ok);
    ASSERT_EQ(write.Turnarounds, 1);
    EXPECT_EQ(write.TurnaroundUs[0], 2000u);
    EXPECT_EQ(write.DurationUs, 42000u);
    EXPECT_EQ(Clock.Elapsed() - before, std::chrono::milliseconds{42});
}

// While a transfer runs its progress is there to see, block by block; after it, nothing.
TEST_F(LineRecorderTest, ATransferInProgressShowsItsProgress) {
    struct TPeekingLine : protocol::TLine {
        TPeekingLine(protocol::TMemoryLine& line, monitor::TLineRecorder& recorder)
            : Inner(line), Rec(recorder) {}
        int Read(void* buffer, int count) override {
            if (++Reads == 15 + 9) // Open took 15; the Read's third ack is next
                Seen = Rec.Live();
            return Inner.Read(buffer, count);
        }
        void Write(const void* buffer, int count) override { Inner.Write(buffer, count); }
        void Flush() override { Inner.Flush(); }
        protocol::TMemoryLine& Inner;
        monitor::TLineRecorder& Rec;
        int Reads = 0;
        monitor::TLineRecorder::TLive Seen;
    } peeking(Line, Recorder);
    TTestOwner owner(peeking);
    monitor::TRecordingOwner recording(owner, Recorder);
    protocol::TFileService service(recording, Access, Drives.Set);
    service.AddObserver(Recorder);
    service.SetPause([](std::chrono::milliseconds) {});
    for (const TBytes& request :
         {OpenData, TBytes{0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20}}) {
        Line.Feed(request);
        service.CommCommReceive(nullptr, 0);
    }
    EXPECT_TRUE(peeking.Seen.Running);
    EXPECT_EQ(peeking.Seen.Code, 0x23);
    EXPECT_EQ(peeking.Seen.Selector, 3);
    EXPECT_EQ(peeking.Seen.Blocks, 2u);
    EXPECT_EQ(peeking.Seen.BytesIn, 6u + 2);
    EXPECT_EQ(peeking.Seen.BytesOut, 1u + 2 * 130);
    EXPECT_FALSE(Recorder.Live().Running);
    ::close(owner.Table.Slot[3].hostFile);
}

TEST_F(LineRecorderTest, NobodyWatchingCountsButHandsNothingOver) {
    Recorder.SetWatching(false);
    Serve(OpenData);
    Serve({0x22, 0x03});
    monitor::TCommandRecord record;
    EXPECT_FALSE(Recorder.Take(record));
    EXPECT_EQ(Recorder.Counters().Commands, 2u);
    Recorder.SetWatching(true);
    Serve({0x30, 0x00});
    ASSERT_TRUE(Recorder.Take(record));
    EXPECT_EQ(record.Sequence, 3u);
    EXPECT_EQ(record.Outcome, monitor::TOutcome::Unknown);
}

TEST_F(LineRecorderTest, AFailingLineEndsTheCommandAsALineFailure) {
    struct TFailingLine : protocol::TMemoryLine {
        void Write(const void*, int) override { throw std::runtime_error("device lost"); }
    } failing;
    TTestOwner owner(failing);
    monitor::TRecordingOwner recording(owner, Recorder);
    protocol::TFileService service(recording, Access, Drives.Set);
    service.AddObserver(Recorder);
    service.SetPause([](std::chrono::milliseconds) {});
    failing.Feed({0x2F, 0x01}); // DiskFree B:, whose echo cannot go out
    EXPECT_THROW(service.CommCommReceive(nullptr, 2), std::runtime_error);
    const monitor::TCommandRecord record = Last();
    EXPECT_EQ(record.Outcome, monitor::TOutcome::LineFailure);
    EXPECT_EQ(record.BytesIn, 2u);
    EXPECT_EQ(monitor::DecodeCommand(record).Result, "line failure");
}

TEST_F(LineRecorderTest, TraceFileGetsEveryCommandWithoutAWindow) {
    TTempDir dir;
    Recorder.SetWatching(false);
    ASSERT_TRUE(Recorder.SetTraceFile(dir / "trace.txt"));
    Serve(OpenData);
    Serve({0x22, 0x03});
    std::ifstream in(dir / "trace.txt");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("#3 B:  Open  \"DATA    TXT\" mode 1  ok  in 15 out 2"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  #3  Close  ok  in 2 out 2"), std::string::npos) << text;
    EXPECT_NE(text.find("  out:\n    22 22\n"), std::string::npos) << text;
    EXPECT_FALSE(Recorder.SetTraceFile(dir / "no/such/dir/trace.txt"));
    EXPECT_NE(Recorder.TraceError().find("No such file"), std::string::npos);
}

// The watcher serves while the window takes records and reads the counters: clean under
// ThreadSanitizer, and every command is either taken or counted as dropped.
TEST_F(LineRecorderTest, WatcherAndWindowAtOnce) {
    constexpr int commands = 3000;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        for (int i = 0; i < commands; ++i)
            Serve({0x2F, 0x00}); // DiskFree
        done = true;
    });
    std::uint64_t taken = 0, last = 0;
    monitor::TCommandRecord record;
    for (;;) {
        const bool finished = done.load();
        while (Recorder.Take(record)) {
            ASSERT_GT(record.Sequence, last);
            last = record.Sequence;
            ASSERT_EQ(record.In[0], 0x2F);
            ++taken;
        }
        EXPECT_LE(Recorder.Counters().Commands, static_cast<std::uint64_t>(commands));
        if (finished)
            break;
    }
    watcher.join();
    EXPECT_EQ(taken + Recorder.Counters().Dropped, static_cast<std::uint64_t>(commands));
}

} // namespace
} // namespace qevw::test
