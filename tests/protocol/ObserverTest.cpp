// What the dispatcher tells its observers, frame by frame: the command with its drive, slot
// and name, every block with its answer, and how the command ended.
#include "ProtocolFixture.h"

#include <stdexcept>

namespace qevw::test {
namespace {

// Every event but the line activity, as text.
class TEventLog : public protocol::TFileServiceObserver {
public:
    // A null Name leaves both the name and Parameter out of the text: DiskFree gives "began
    // DiskFree drive 1 slot -1", while Create with 0x20 ends in " 32". A slot of -1 marks a
    // command that addresses a drive only.
    void CommandBegan(const protocol::TCommandStart& s) override {
        std::string text = std::string("began ") + s.Command->Name + " drive " +
                           std::to_string(s.Drive) + " slot " + std::to_string(s.Slot);
        // The explicit length keeps the padding blanks in the text and needs no terminator after
        // the name.
        if (s.Name != nullptr)
            text +=
                " '" + std::string(s.Name, PackedNameLength) + "' " + std::to_string(s.Parameter);
        Events.push_back(text);
    }
    void BlockMoved(protocol::TBlockDirection direction, std::uint8_t count,
                    protocol::TBlockAnswer answer) override {
        Events.push_back(
            std::string(direction == protocol::TBlockDirection::ToPocket ? "out " : "in ") +
            std::to_string(count) +
            (answer == protocol::TBlockAnswer::Taken   ? " taken"
             : answer == protocol::TBlockAnswer::Again ? " again"
                                                       : " refused"));
    }
    void ReadOnlyRefused(int drive) override {
        Events.push_back("read-only " + std::to_string(drive));
    }
    void DirectoryChanged(int drive, const char*) override {
        Events.push_back("directory " + std::to_string(drive));
    }
    void CommandEnded(protocol::TCommandEnd end, std::uint8_t errorByte) override {
        // Indexed by the numeric value of TCommandEnd, so the order here must follow the
        // enumerators, and a new one needs its text added.
        const char* names[] = {"done", "error", "time-out", "unknown", "line lost"};
        std::string text = std::string("ended ") + names[static_cast<int>(end)];
        // The error byte is printed in decimal and only for an error reply: 0xFF gives "ended
        // error 255".
        if (end == protocol::TCommandEnd::ErrorReply)
            text += " " + std::to_string(errorByte);
        Events.push_back(text);
    }
    std::vector<std::string> Events;
};

class ObserverTest : public TServiceTest {
protected:
    ObserverTest() {
        // Joins the Owner that TServiceTest has already registered, so the panels and this log
        // hear the same commands.
        Service.AddObserver(Log);
        Drives.Write(0, "R.BIN", Pattern(300));
        Rescan();
    }
    TEventLog Log;
};

TEST_F(ObserverTest, EachFrameToldAsItWent) {
    // The data adds up to 1 + 2 + 3 = 6 but the last byte says 0, so the block is answered "again"
    // and must be sent once more.
    const TBytes bad = TBytes{3, 1, 2, 3, 0x00}; // a sum that does not match
    struct TRow {
        const char* what;
        TBytes frame;
        std::vector<std::string> events;
        bool readOnly = false;
    };
    // The rows share one service and must keep their order. Open fills slot 3 for Veryfy and Read,
    // and Create fills slot 5 for both Writes. The file position carries over too: Veryfy takes 16
    // of R.BIN's 300 bytes, so Read asks for 300 but gets the 284 left, as 128 + 128 + 28. Frames
    // that are unknown or cut off have no "began" event, only an end.
    const TRow rows[] = {
        {"a drive command", {0x2F, 0x01}, {"began DiskFree drive 1 slot -1", "ended done"}},
        {"an unknown code", {0x30, 0x00}, {"ended unknown"}},
        {"a slot past the table", {0x22, 0x10}, {"ended unknown"}},
        {"a frame cut off", {0x2F}, {"ended time-out"}},
        {"Open names its drive, mode and name",
         TBytes{0x21, 0x03, 0x00, 0x01} + N("R       BIN"),
         {"began Open drive 0 slot 3 'R       BIN' 1", "ended done"}},
        {"a block the pocket computer refuses ends the Read",
         {0x27, 0x03, 0x00, 0x10, 0x00, 0x00, 0xFF},
         {"began Veryfy drive 0 slot 3", "out 16 refused", "ended error 255"}},
        {"Read moves its blocks, each with its answer",
         {0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20},
         {"began Read drive 0 slot 3", "out 128 taken", "out 128 taken", "out 28 taken",
          "ended done"}},
        {"Create",
         TBytes{0x20, 0x05, 0x00, 0x20} + N("W       BIN"),
         {"began Create drive 0 slot 5 'W       BIN' 32", "ended done"}},
        {"Write: a spoilt block comes again",
         TBytes{0x24, 0x05} + bad + Block({1, 2, 3}) + TBytes{0x00, 0x00},
         {"began Write drive 0 slot 5", "in 3 again", "in 3 taken", "ended done"}},
        {"Write on a read-only drive",
         TBytes{0x24, 0x05} + Block({1, 2, 3}),
         {"began Write drive 0 slot 5", "read-only 0", "ended error 255"},
         true},
        {"Initialize shows the directory",
         {0x3F, 0x00, 0x0D},
         {"began Command Initialize drive 0 slot -1", "directory 0", "ended done"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Set for every row, so the flag of one row never reaches the next.
        Drives.Set[0]->readOnly = row.readOnly;
        Log.Events.clear();
        Serve(row.frame);
        EXPECT_EQ(Log.Events, row.events);
        // Refused and failed frames must be used up as well, or their remaining bytes would be
        // taken as the start of the next row's command.
        EXPECT_EQ(Line.Pending(), 0u);
    }
    Drives.Set[0]->readOnly = false;
}

TEST_F(ObserverTest, ALostLineEndsTheCommandAndIsRaisedStill) {
    // Only Write fails. The request is still fed and read as on any memory line, so the command
    // begins and breaks at its reply.
    struct TFailingLine : protocol::TMemoryLine {
        void Write(const void*, int) override { throw std::runtime_error("line lost"); }
    } failing;
    // The fixture's Service is bound to its own Line, so the failing line needs an owner and a
    // service of its own.
    TTestOwner owner(failing);
    protocol::TFileService service(owner, Access, Drives.Set);
    service.AddObserver(Log);
    service.SetPause([](std::chrono::milliseconds) {});
    failing.Feed({0x2F, 0x01});
    // The observer hears of the loss, yet the exception must still reach the caller.
    EXPECT_THROW(service.CommCommReceive(nullptr, 2), std::runtime_error);
    EXPECT_EQ(Log.Events,
              (std::vector<std::string>{"began DiskFree drive 1 slot -1", "ended line lost"}));
}

// The status panels follow the same events: the command running, as the table says it is
// shown, and what ended it.
TEST_F(ObserverTest, ThePanelsFollowTheTable) {
    for (const protocol::TCommandInfo& command : protocol::CommandTable) {
        // The request below is just a code and a drive, which is a whole frame for this class
        // alone. Initialize is left out because its text follows the drive.
        if (command.Class != protocol::TCommandClass::Drive ||
            command.Code == protocol::Frame::Initialize)
            continue;
        SCOPED_TRACE(command.Name);
        Owner.ClearTexts();
        Serve({command.Code, 0x00});
        // Showed searches all states since ClearTexts, because the state that ends a command
        // replaces Running as the latest. The comparison works both ways: a command with OnPanel
        // false must not appear.
        EXPECT_EQ(Owner.Showed(Running(command.Code)), command.OnPanel);
    }
    Owner.ClearTexts();
    Serve({0x30, 0x00});
    // An unknown code is reported on the line panel, a frame cut short on the command panel.
    EXPECT_EQ(Owner.LineStatus(), protocol::TLineStatus::UnknownFrame);
    Serve({0x2F});
    EXPECT_EQ(Owner.CommandStatus(), TimedOut);
}

} // namespace
} // namespace qevw::test
