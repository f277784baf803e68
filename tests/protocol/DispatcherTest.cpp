// Frames, the code table, the panels' states, the pause and the link primitives.
#include "ProtocolFixture.h"

#include <chrono>

namespace qevw::test {
namespace {

class DispatcherTest : public TServiceTest {};

struct TUnknownRow {
    const char* what;
    TBytes frame;
    TBytes reply; // what the host sends before it gives the frame up
};

TEST_F(DispatcherTest, UnknownFramesGetNoReply) {
    const TUnknownRow rows[] = {
        {"code 0x00",
         {0x00, // unknown code
          0x00},
         {}},
        {"code 0x1F", {0x1F, 0x00}, {}},
        {"code 0x30", {0x30, 0x00}, {}},
        {"code 0x3E", {0x3E, 0x00}, {}},
        {"code 0x40", {0x40, 0x00}, {}},
        {"code 0xFF", {0xFF, 0x00}, {}},
        {"Close on slot 16",
         {0x22, // Close
          0x10},
         {}}, // slot 16
        {"Read on slot 0xFF", {0x23, 0xFF}, {}},
        {"Delete on drive 3",
         {0x2E, // Delete
          0x03},
         {}}, // drive 3
        {"DiskFree on drive 0xFF", {0x2F, 0xFF}, {}},
        {"Initialize on drive 3", {0x3F, 0x03}, {}},
        {"Create with drive byte 7",
         TBytes{0x20, // Create
                0x05, // slot
                0x07, // drive 7
                0x20} // attribute
             + N("NEW     TXT"),
         {0x20}}, // echo, sent before the drive byte is known
        {"Open with drive byte 3",
         TBytes{0x21, // Open
                0x02, // slot
                0x03, // drive 3
                0x01} // read
             + N("README  TXT"),
         {0x21}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Owner.ClearTexts();
        Pauses = 0;
        Expect(row.frame, row.reply);
        EXPECT_EQ(Owner.LineStatus(), protocol::TLineStatus::UnknownFrame);
        EXPECT_EQ(Owner.CommandStatus(), std::nullopt);
        EXPECT_EQ(Pauses, 0);
    }
    EXPECT_EQ(Hex(TBytes(Owner.Table[5].fileName, Owner.Table[5].fileName + 11)),
              Hex(N("NEW     TXT")));
    EXPECT_EQ(Owner.Table[5].hostFile, -1);
}

TEST_F(DispatcherTest, BytesAfterAnUnknownFrameAreTheNextFrame) {
    Line.Feed({0x30, // unknown
               0x00,
               0x2F,   // DiskFree
               0x00}); // drive A:
    Service.CommCommReceive(nullptr, 4);
    EXPECT_TRUE(Line.Take().empty());
    EXPECT_EQ(Line.Pending(), 2u);
    Service.CommCommReceive(nullptr, 2);
    const TBytes reply = Line.Take();
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], 0x2F);
    EXPECT_EQ(reply[1], 0x2F);
}

TEST_F(DispatcherTest, StatusOfEachCommand) {
    struct TRow {
        TBytes frame;
        protocol::TCommandStatus status;
    };
    // Each on a closed slot or with a reply the pocket computer never finishes: the
    // command is told before the handler runs whatever happens next.
    const TRow rows[] = {
        {{0x22, 0x00}, Running(protocol::Frame::Close)},
        {{0x23, 0x00}, Running(protocol::Frame::Read)},
        {{0x24, 0x00}, Running(protocol::Frame::Write)},
        {{0x25, 0x00}, Running(protocol::Frame::ReadByte)},
        {{0x26, 0x00}, Running(protocol::Frame::WriteByte)},
        {{0x27, 0x00}, Running(protocol::Frame::Verify)},
        {{0x28, 0x00}, Running(protocol::Frame::ReadWord)},
        {{0x29, 0x00}, Running(protocol::Frame::Seek)},
        {{0x2A, 0x00}, Running(protocol::Frame::Information)},
        {{0x2B, 0x00}, Running(protocol::Frame::Attribute)},
        {{0x2D, 0x00}, Running(protocol::Frame::Rename)},
        {{0x2E, 0x00}, Running(protocol::Frame::Delete)},
        {{0x2F, 0x00}, Running(protocol::Frame::DiskFree)},
        {{0x3F, 0x00}, Running(protocol::Frame::Initialize)},
        {TBytes{0x20, 0x00, 0x00, 0x00} + N("X       Y  "), Running(protocol::Frame::Create)},
        {TBytes{0x21, 0x00, 0x00, 0x01} + N("X       Y  "), Running(protocol::Frame::Open)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(protocol::CommandName(row.status.Code));
        Owner.ClearTexts();
        Serve(row.frame);
        EXPECT_TRUE(Owner.Showed(row.status));
        Line.Take();
    }
}

TEST_F(DispatcherTest, SearchKeepsThePreviousOperationText) {
    Serve({0x2F, // DiskFree
           0x00});
    EXPECT_EQ(Owner.CommandStatus(), Running(protocol::Frame::DiskFree));
    Expect(TBytes{0x2C,       // Search
                  0x00,       // drive A:
                  0x00,       // forward, hidden skipped
                  0x00, 0x00} // start 0
               + N("NOTHERE    "),
           {0x2C,   // echo
            0x02}); // not found
    EXPECT_EQ(Owner.CommandStatus(), Running(protocol::Frame::DiskFree));
}

TEST_F(DispatcherTest, FailedHandlerSendsErrorAfterItsEcho) {
    Expect({0x22,   // Close
            0x07},  // slot never opened
           {0x22,   // echo
            0xFF}); // error
    EXPECT_EQ(Owner.CommandStatus(), Failed);
    EXPECT_EQ(Pauses, 1);
}

TEST_F(DispatcherTest, InitializeShowsTheDriveDirectory) {
    Expect({0x3F,  // Command Initialize
            0x02,  // drive C:
            0x0D}, // empty text
           {0x3F, 0x3F});
    EXPECT_EQ(Owner.CommandStatus(), Running(protocol::Frame::Initialize));
    ASSERT_EQ(Owner.Directory.size(), 1u);
    EXPECT_EQ(Owner.Directory[0].first, 2);
    EXPECT_EQ(Owner.Directory[0].second, Drives.Dir[2].string());
}

TEST_F(DispatcherTest, HandleCommandOnAnUnopenedSlotRunsOnDriveA) {
    Drives.Write(0, "ONA.TXT", "x");
    Rescan();
    // The never-opened slot 9 has driveIndex 0, so its name is looked up on drive A:.
    std::memcpy(Owner.Table[9].fileName, "ONA     TXT", 11);
    Expect({0x2A,  // Infomation
            0x09,  // slot 9
            0x01}, // directory entry
           TBytes{0x2A, 0x2A} + N("ONA     TXT") + TBytes{0x20});
}

TEST_F(DispatcherTest, LineActivityAroundEachByte) {
    Owner.ClearTexts();
    Serve({0x2F, 0x00});
    // Two received bytes, then five sent, each framed by its activity and idle after it.
    constexpr protocol::TLineStatus R = protocol::TLineStatus::Receiving,
                                    S = protocol::TLineStatus::Sending,
                                    I = protocol::TLineStatus::Idle;
    const std::vector<protocol::TLineStatus> expected = {R, I, R, I, S, I, S, I, S, I, S, I, S, I};
    EXPECT_EQ(Owner.LineStates, expected);
}

TEST_F(DispatcherTest, Send24ClampsAndReceiveWordIsLittleEndian) {
    struct TRow {
        std::uint64_t value;
        TBytes bytes;
    };
    const TRow rows[] = {
        {300, {0x2C, 0x01, 0x00}},
        {0, {0x00, 0x00, 0x00}},
        {0xFFFFFF, {0xFF, 0xFF, 0xFF}},
        {0x1000000, {0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF}},
        {0x100000001ull, {0xFF, 0xFF, 0xFF}}, // above 32 bits: no wrap to 1
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        Service.Send24(row.value);
        EXPECT_EQ(Hex(Line.Take()), Hex(row.bytes));
    }
    Line.Feed({0x34, 0x12, 0x56, 0x34, 0x12});
    EXPECT_EQ(Service.ReceiveWord(), 0x1234);
    EXPECT_EQ(Service.Receive24(), 0x123456u);
    Service.SendWord(0xABCD);
    EXPECT_EQ(Hex(Line.Take()), Hex({0xCD, 0xAB}));
}

TEST_F(DispatcherTest, OnePausePerAcceptedCommand) {
    Serve({0x2F, 0x00});
    Serve({0x2F, 0x01});
    Serve({0x31, 0x00}); // unknown
    EXPECT_EQ(Pauses, 2);
}

TEST(DispatcherPauseTest, DefaultPauseIsAHundredMilliseconds) {
    TDrives drives;
    protocol::TMemoryLine line;
    TTestOwner owner(line);
    protocol::TDriveAccess access;
    protocol::TFileService service(owner, access, drives.Set);
    line.Feed({0x2F, 0x00});
    const auto start = std::chrono::steady_clock::now();
    service.CommCommReceive(nullptr, 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(line.Take().size(), 5u);
}

// A failing line raises through the dispatcher (the watcher reports it); the command's
// drives are let go, so the next command and the window's changes go on.
class TFailingLine : public protocol::TMemoryLine {
public:
    int FailAfter = -1; // writes that succeed before the line fails
    void Write(const void* buf, int count) override {
        if (FailAfter == 0)
            throw std::runtime_error("line lost");
        if (FailAfter > 0)
            --FailAfter;
        protocol::TMemoryLine::Write(buf, count);
    }
};

TEST(DispatcherLineFailureTest, ALineFailureLeavesNoDriveHeld) {
    TDrives drives;
    TFailingLine line;
    TTestOwner owner(line);
    protocol::TDriveAccess access;
    protocol::TFileService service(owner, access, drives.Set);
    service.SetPause([](std::chrono::milliseconds) {});
    line.FailAfter = 1;
    line.Feed({0x2F,   // DiskFree
               0x01}); // drive B:
    EXPECT_THROW(service.CommCommReceive(nullptr, 2), std::runtime_error);
    EXPECT_EQ(Hex(line.Take()), Hex({0x2F}));
    for (int d = 0; d < DriveCount; ++d)
        EXPECT_FALSE(access.Busy(d));
    EXPECT_EQ(access.ChangeDrive(1, [] {}), protocol::TDriveAccess::TChangeResult::Done);
    line.FailAfter = -1;
    line.Feed({0x2F, 0x01});
    service.CommCommReceive(nullptr, 2);
    EXPECT_EQ(line.Take().size(), 5u);
}

} // namespace
} // namespace qevw::test
