// The serial component, the dispatcher and the handlers on a pseudo-terminal's slave,
// the pocket computer's driver on its master, real directories as the drives.
#include "ProtocolFixture.h"
#include "serial/Comm.h"
#include "serial/CommLine.h"
#include "tools/PocketDriver.h"
#include "tools/PocketLine.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace qevw::test {
namespace {

using namespace std::chrono_literals;
using pocket::PackName;

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest() : Line(Comm), Owner(Line), Service(Owner, Access, Drives.Set) {
        Owner.RecordLineActivity = false;
        Comm.SetDeviceMap([this](int) { return std::optional<std::string>(Pty.SlavePath()); });
        Comm.SetFlowControls({});
        Comm.SetOnCommReceive([this](vcl::TObject* sender, std::uint16_t size) {
            Service.CommCommReceive(sender, size);
        });
        // A test's own pause is handed over under a lock: the watcher may be reading it.
        Service.SetPause([this](std::chrono::milliseconds span) {
            TPause pause;
            {
                std::lock_guard<std::mutex> hold(PauseLock);
                pause = TestPause;
            }
            if (pause)
                pause(span);
            else
                std::this_thread::sleep_for(span);
        });
        Comm.Open(); // configured raw before the driver writes a byte
        Pocket = std::make_unique<pocket::TPocketDriver>(Pty.Master(), 5s);
    }
    ~EndToEndTest() override {
        Comm.Close();
        for (auto& slot : Owner.Table.Slot)
            if (slot.hostFile >= 0)
                ::close(slot.hostFile);
    }
    // The test touches the drives as the window does, through the drive access, so it
    // never meets the watcher in the middle of a command. Right after a reply the watcher
    // may still hold the drive; then the work runs when it lets go, and this waits for it.
    void OnDrive(int drive, const std::function<void()>& work) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        Access.ChangeDrive(drive, [work, done] {
            work();
            done->set_value();
        });
        ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
    }
    using TPause = std::function<void(std::chrono::milliseconds)>;
    void SetPause(TPause pause) {
        std::lock_guard<std::mutex> hold(PauseLock);
        TestPause = std::move(pause);
    }
    void Rescan() {
        for (int d = 0; d < DriveCount; ++d)
            OnDrive(d, [this, d] { RescanDrive(Drives.Set[d]); });
    }
    std::string PathOf(int drive) {
        auto path = std::make_shared<std::string>();
        OnDrive(drive, [this, path, drive] { *path = GetPath(Drives.Set[drive]); });
        return *path;
    }
    static TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

    TDrives Drives;
    pocket::TPseudoTerminal Pty;
    TComm Comm{nullptr};
    serial::TCommLine Line;
    TTestOwner Owner;
    protocol::TDriveAccess Access;
    protocol::TFileService Service;
    std::unique_ptr<pocket::TPocketDriver> Pocket;
    std::mutex PauseLock;
    TPause TestPause;
};

TEST_F(EndToEndTest, HandleCommands) {
    testing::internal::CaptureStdout();
    auto created = Pocket->Create(2, // slot
                                  1, // drive B:
                                  0x20, PackName("NEW.TXT"));
    EXPECT_EQ(Hex(created.reply), Hex({0x20, 0x20}));
    EXPECT_EQ(Hex(Pocket->WriteByte(2, 'h').reply), Hex({0x26, 0x01}));
    EXPECT_EQ(Hex(Pocket->WriteByte(2, 'i').reply), Hex({0x26, 0x01}));
    EXPECT_EQ(Hex(Pocket->Seek(2, 0, 0).reply), Hex({0x29, 0x29, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Hex(Pocket->ReadWord(2).reply), Hex({0x28, 0x01, 'h'}));
    EXPECT_EQ(Hex(Pocket->ReadByte(2).reply), Hex({0x25, 0x01, 'h'}));
    EXPECT_EQ(Hex(Pocket->Information(2, 0).reply),
              Hex({0x2A, 0x2A, 0x03, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(Hex(Pocket->Information(2, 1).reply), Hex({0x2A, 0xFF})); // not yet listed
    EXPECT_EQ(Hex(Pocket->Close(2).reply), Hex({0x22, 0x22}));
    EXPECT_EQ(Hex(Pocket->Close(2).reply), Hex({0x22, 0xFF}));
    EXPECT_EQ(Hex(Pocket->Open(3, 1, 0x01, PackName("NEW.TXT")).reply), Hex({0x21, 0x21}));
    EXPECT_EQ(Hex(Pocket->Information(3, 1).reply),
              Hex(TBytes{0x2A, 0x2A} + N("NEW     TXT") + TBytes{0x20}));
    EXPECT_EQ(Hex(Pocket->WriteByte(3, 'x').reply), Hex({0x26, 0xFF})); // read only
    EXPECT_EQ(Hex(Pocket->Open(4, 1, 0x04, PackName("NEW.TXT")).reply), Hex({0x21, 0xFF}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string path = (Drives.Dir[1] / "NEW.TXT").string();
    EXPECT_EQ(out, "\n [ Create ] '" + path + "'\n\n [ Open ] '" + path + "'\n\n [ Open ] '" +
                       path + "'\n");
    EXPECT_EQ(Drives.Read(1, "NEW.TXT"), B("hi"));
}

TEST_F(EndToEndTest, BlockTransfers) {
    const TBytes data = Pattern(239 + 240 + 5, 11);
    ASSERT_TRUE(Pocket->Create(0, 0, 0x20, PackName("BLK.BIN")).ok);
    pocket::TWriteOptions options;
    options.corruptFirstTry = {1};
    auto written = Pocket->Write(0, data, options);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.resent, 1u);
    // Blocks of 239, 239 (first sent spoilt) and 6 bytes: each once in the file.
    EXPECT_EQ(Hex(written.reply), Hex({0x24, 0x20, 0x21, 0x20, 0x20}));
    EXPECT_EQ(Drives.Read(0, "BLK.BIN"), data);
    // A count of 240 aborts at once; what follows is a new frame.
    Pocket->TakeLog();
    Pocket->Send({0x24, 0x00});
    EXPECT_EQ(Pocket->ReceiveByte(), 0x24);
    Pocket->Send({0xF0});
    EXPECT_EQ(Pocket->ReceiveByte(), 0xFF);
    EXPECT_EQ(Pocket->TakeLog().size(), 2u);
    EXPECT_EQ(Pocket->Seek(0, 0, 0).position, 0u);
    auto read = Pocket->Read(0, 300);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.checksumsOk);
    EXPECT_EQ(read.blocks, (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(read.data, TBytes(data.begin(), data.begin() + 300));
    EXPECT_EQ(Pocket->Seek(0, 0, 0).position, 0u);
    auto verify = Pocket->Read(0, 300, 0x27);
    ASSERT_FALSE(verify.reply.empty());
    EXPECT_EQ(verify.reply[0], 0x27);
    EXPECT_TRUE(std::equal(read.reply.begin() + 1, read.reply.end(), verify.reply.begin() + 1,
                           verify.reply.end()));
    // To the end of the file: 184 bytes left.
    auto rest = Pocket->Read(0, 0xFFFFFF);
    EXPECT_EQ(rest.blocks, (std::vector<std::size_t>{128, 56}));
    EXPECT_TRUE(rest.ok);
    EXPECT_EQ(Pocket->Seek(0, 0, 0).position, 0u);
    auto refused = Pocket->Read(0, 300, 0x23, [](std::size_t) { return std::uint8_t{0x21}; });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.blocks.size(), 1u);
    EXPECT_EQ(refused.reply.back(), 0xFF);
    EXPECT_EQ(Pocket->Information(0, 0).position, 128u);
}

// A block goes to the component in one Write; one set to an output queue shorter than a
// block, which refuses a longer Write, is given it in pieces, the bytes as they were.
TEST_F(EndToEndTest, ReadBlocksThroughAnOutputQueueShorterThanABlock) {
    const TBytes data = Pattern(300, 5);
    Drives.Write(0, "Q.BIN", data);
    Rescan();
    Comm.SetOutQueueSize(7);
    ASSERT_TRUE(Pocket->Open(0, 0, 0x01, PackName("Q.BIN")).ok);
    auto read = Pocket->Read(0, 300);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.checksumsOk);
    EXPECT_EQ(read.blocks, (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(read.data, data);
}

TEST_F(EndToEndTest, DriveCommands) {
    Drives.Write(0, "P.TXT", "plain");
    Drives.Write(0, "Q.TXT", "other");
    std::filesystem::create_directory(Drives.Dir[0] / "DIR");
    Rescan();
    testing::internal::CaptureStdout();
    auto attribute = Pocket->Attribute(0, 0, PackName("P.TXT"));
    EXPECT_TRUE(attribute.ok);
    EXPECT_EQ(attribute.attribute, 0x20);
    EXPECT_EQ(attribute.size, 5u);
    EXPECT_EQ(Hex(Pocket->Attribute(0, 0, PackName("NONE.TXT")).reply), Hex({0x2B, 0xFF}));
    EXPECT_EQ(Hex(Pocket->Attribute(0, 1, PackName("P.TXT")).reply), Hex({0x2B, 0x2B}));
    // ".", "..", DIR, P.TXT, Q.TXT
    EXPECT_EQ(Hex(Pocket->Search(0, 0x00, 3, "???????????").reply),
              Hex(TBytes{0x2C, 0x2C, 0x03, 0x00} + N("P       TXT")));
    EXPECT_EQ(Hex(Pocket->Search(0, 0x01, 0xFFFF, "???????????").reply), Hex({0x2C, 0x02}));
    EXPECT_EQ(Hex(Pocket->Rename(0, PackName("P.TXT"), PackName("Q.TXT")).reply),
              Hex({0x2D, 0xFF}));
    EXPECT_EQ(Drives.Read(0, "P.TXT"), B("plain"));
    EXPECT_EQ(Drives.Read(0, "Q.TXT"), B("other"));
    EXPECT_EQ(Hex(Pocket->Rename(0, PackName("P.TXT"), PackName("R.TXT")).reply),
              Hex({0x2D, 0x2D}));
    EXPECT_EQ(Drives.Read(0, "R.TXT"), B("plain"));
    EXPECT_EQ(Hex(Pocket->Delete(0, PackName("DIR")).reply), Hex({0x2E, 0xFF}));
    EXPECT_EQ(Hex(Pocket->Delete(0, PackName("Q.TXT")).reply), Hex({0x2E, 0x2E}));
    EXPECT_FALSE(Drives.Exists(0, "Q.TXT"));
    EXPECT_EQ(Hex(Pocket->Create(1, 0, 0x20, "../vict    ").reply), Hex({0x20, 0xFF}));
    EXPECT_FALSE(std::filesystem::exists(Drives.Root / "vict"));
    auto free = Pocket->DiskFree(2);
    EXPECT_TRUE(free.ok);
    EXPECT_EQ(free.reply.size(), 5u);
    // Unknown frames get nothing; the next frame is served.
    Pocket->Send({0x30, 0x00});
    EXPECT_TRUE(Pocket->Quiet(300ms));
    auto init = Pocket->Initialize(2, "B:");
    EXPECT_EQ(Hex(init.reply), Hex({0x3F, 0x3F}));
    EXPECT_EQ(PathOf(2), Drives.Dir[1].string());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Owner.LineStatus(), protocol::TLineStatus::Idle);
    EXPECT_TRUE(Owner.ShowedDirectory(2, Drives.Dir[1].string()));
}

TEST_F(EndToEndTest, TimeOutAbandonsTheCommandOnly) {
    Drives.Write(0, "T.BIN", "0123456789");
    Rescan();
    ASSERT_TRUE(Pocket->Open(5, 0, 0x03, PackName("T.BIN")).ok);
    testing::internal::CaptureStdout();
    Pocket->Send({0x29,   // Seek
                  0x05,   // slot
                  0x00,   // from the start
                  0x04}); // and then nothing
    EXPECT_EQ(Pocket->ReceiveByte(), 0x29);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Pocket->Quiet(1500ms)); // abandoned: nothing more for it
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    // Served as usual, and the slot is where it was.
    EXPECT_EQ(Hex(Pocket->Information(5, 0).reply),
              Hex({0x2A, 0x2A, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " [ Time out ]\n");
    EXPECT_EQ(Owner.CommandStatus(), Running(protocol::Frame::Information));
    EXPECT_TRUE(Owner.Showed(TimedOut));
}

// The pocket computer may time the echo: when a whole Open frame arrives at once, the echo
// still leaves before the pause, not with the reply after it.
TEST_F(EndToEndTest, EchoOfAFrameThatCameWholeLeavesBeforeThePause) {
    Drives.Write(0, "E.TXT", "x");
    Rescan();
    // The pause waits for the pocket side to have the echo; an echo held back until after
    // the pause never comes while it waits.
    std::mutex lock;
    std::condition_variable changed;
    bool echoReceived = false;
    std::atomic<int> echoedBeforePause{-1};
    SetPause([&](std::chrono::milliseconds) {
        std::unique_lock<std::mutex> hold(lock);
        const bool seen = changed.wait_for(hold, 2s, [&] { return echoReceived; });
        echoedBeforePause.store(seen ? 1 : 0);
    });
    TBytes frame = {0x21,  // Open
                    0x03,  // slot
                    0x00,  // drive A:
                    0x01}; // mode
    const std::string name = PackName("E.TXT");
    frame.insert(frame.end(), name.begin(), name.end());
    Pocket->Send(frame); // in one write: the host reads it all ahead at once
    EXPECT_EQ(Pocket->ReceiveByte(), 0x21);
    {
        std::lock_guard<std::mutex> hold(lock);
        echoReceived = true;
    }
    changed.notify_all();
    Pocket->Receive(1); // the reply, after the pause
    EXPECT_EQ(echoedBeforePause.load(), 1);
    EXPECT_TRUE(Pocket->Close(3).ok);
}

TEST_F(EndToEndTest, OneMebibyteWrittenAndReadBack) {
    const TBytes data = Pattern(1 << 20, 5);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Pocket->Create(7, 2, 0x20, PackName("BIG.BIN")).ok);
    auto written = Pocket->Write(7, data);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.blocksWritten, (data.size() + 238) / 239);
    EXPECT_EQ(Pocket->Seek(7, 0, 0).position, 0u);
    auto read = Pocket->Read(7, 0xFFFFFF);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.checksumsOk);
    EXPECT_TRUE(read.data == data);
    EXPECT_TRUE(Pocket->Close(7).ok);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Drives.Read(2, "BIG.BIN") == data);
}

// A directory change asked for from the window while a block transfer runs on the same
// drive comes back at once and runs on the watcher once the transfer is over.
TEST_F(EndToEndTest, DirectoryChangeDuringATransferNeverWaits) {
    const TBytes data = Pattern(4000, 2);
    Drives.Write(0, "LONG.BIN", data);
    Rescan();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Pocket->Open(0, 0, 0x01, PackName("LONG.BIN")).ok);
    std::mutex lock;
    std::condition_variable changed;
    bool inTransfer = false, go = false, ran = false, released = false;
    std::thread::id ranOn;
    auto reader = std::async(std::launch::async, [&] {
        return Pocket->Read(0, 4000, 0x23, [&](std::size_t block) {
            if (block == 0) { // hold the transfer open until the test has asked
                std::unique_lock l(lock);
                inTransfer = true;
                changed.notify_all();
                changed.wait_for(l, 5s, [&] { return go; });
                released = true;
            }
            return std::uint8_t{0x20};
        });
    });
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, 5s, [&] { return inTransfer; }));
    }
    EXPECT_TRUE(Access.Busy(0));
    const auto result = Access.ChangeDrive(0, [&] {
        SetDriveDirectory(Drives.Set[0], Drives.Dir[1].c_str());
        RescanDrive(Drives.Set[0]);
        std::lock_guard l(lock);
        ran = true;
        ranOn = std::this_thread::get_id();
        changed.notify_all();
    });
    EXPECT_EQ(result, protocol::TDriveAccess::TChangeResult::Deferred);
    {
        // The transfer is held until told to go on: a change that waited for it would have
        // come back only once its hold gave up.
        std::lock_guard l(lock);
        EXPECT_FALSE(released) << "the change waited for the transfer";
    }
    bool otherRan = false;
    EXPECT_EQ(Access.ChangeDrive(2, [&] { otherRan = true; }),
              protocol::TDriveAccess::TChangeResult::Done);
    EXPECT_TRUE(otherRan);
    {
        std::lock_guard l(lock);
        EXPECT_FALSE(ran);
        go = true;
        changed.notify_all();
    }
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    const auto read = reader.get();
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.data == data);
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, 5s, [&] { return ran; }));
        EXPECT_NE(ranOn, std::this_thread::get_id());
    }
    EXPECT_EQ(PathOf(0), Drives.Dir[1].string());
    testing::internal::GetCapturedStdout();
}

} // namespace
} // namespace qevw::test
