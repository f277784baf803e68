// A byte that does not come abandons the command: nothing more is sent for it.
#include "ProtocolFixture.h"

namespace qevw::test {
namespace {

class TimeOutTest : public TServiceTest {
protected:
    void SetUp() override {
        Drives.Write(0, "DATA.BIN", Pattern(300));
        Rescan();
        Expect(TBytes{0x21, // Open
                      0x01, // slot
                      0x00, // drive A:
                      0x03} // read and write
                   + N("DATA    BIN"),
               {0x21, 0x21});
        Owner.ClearTexts();
    }
};

struct TRow {
    const char* what;
    TBytes request;          // cut short
    TBytes reply;            // what the host sent before the time-out
    std::uint32_t after = 0; // the file's position afterwards: the end of the blocks sent
};

TEST_F(TimeOutTest, CutShortRequests) {
    const TBytes data = Pattern(300);
    const TRow rows[] = {
        {"code alone", {0x2F}, {}},
        {"Write Byte without data",
         {0x26, // Write Byte
          0x01},
         {0x26}},
        {"Create cut in the name", TBytes{0x20, 0x01, 0x00, 0x20} + TBytes{'N', 'E', 'W'}, {0x20}},
        {"Open without the mode", {0x21, 0x01, 0x00}, {0x21}},
        {"Seek with two of four", {0x29, 0x01, 0x00, 0x10}, {0x29}},
        {"Infomation without sub-function", {0x2A, 0x01}, {0x2A}},
        {"Read without the length", {0x23, 0x01, 0x00, 0x05}, {0x23}},
        {"Read without the acknowledgement",
         {0x23, 0x01, 0x00, 0x05, 0x00, 0x00},
         TBytes{0x23} + Block(TBytes(data.begin(), data.begin() + 5)),
         5},
        {"Read without the second acknowledgement",
         {0x23, 0x01, 0x00, 0x2C, 0x01, 0x00, 0x20}, // 300 bytes wanted, one block taken
         TBytes{0x23} + Block(TBytes(data.begin(), data.begin() + 128)) +
             Block(TBytes(data.begin() + 128, data.begin() + 256)),
         256},
        {"Write cut before the sum", {0x24, 0x01, 0x03, 0xAA, 0xBB, 0xCC}, {0x24}},
        {"Write inside a block", {0x24, 0x01, 0x03, 0xAA}, {0x24}},
        {"Write after the count 0", {0x24, 0x01, 0x00}, {0x24}},
        {"Attribute cut in the name", {0x2B, 0x00, 0x00, 'D', 'A'}, {0x2B}},
        {"Search cut in the start", {0x2C, 0x00, 0x00, 0x00}, {0x2C}},
        {"Rename with the old name only", TBytes{0x2D, 0x00} + N("DATA    BIN"), {0x2D}},
        {"Delete cut in the name", {0x2E, 0x00, 'D'}, {0x2E}},
        {"Initialize without terminator", {0x3F, 0x00, '.', '.'}, {0x3F}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Owner.ClearTexts();
        Line.Feed(row.request);
        testing::internal::CaptureStdout();
        Service.CommCommReceive(nullptr, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Hex(Line.Take()), Hex(row.reply));
        EXPECT_EQ(Line.Pending(), 0u);
        EXPECT_EQ(Owner.CommandStatus(), TimedOut);
        // The Initialize command's opening blank line comes before its text is read.
        EXPECT_EQ(out, std::string(row.request[0] == 0x3F ? "\n" : "") + " [ Time out ]\n");
        EXPECT_TRUE(Owner.Directory.empty());
        // Nothing was acted on: the file, the slot and the drives are as they were.
        EXPECT_EQ(Drives.Read(0, "DATA.BIN"), data);
        EXPECT_FALSE(Drives.Exists(0, "NEW"));
        EXPECT_STREQ(GetPath(Drives.Set[0]), Drives.Dir[0].c_str());
        EXPECT_EQ(Hex(TBytes(Owner.Table[1].fileName, Owner.Table[1].fileName + 11)),
                  Hex(N("DATA    BIN")));
        EXPECT_GE(Owner.Table[1].hostFile, 0);
        // The next frame is served as usual: the slot is still open where it was.
        Expect({0x29, 0x01, 0x01, 0x00, 0x00, 0x00},
               {0x29, 0x29, static_cast<std::uint8_t>(row.after),
                static_cast<std::uint8_t>(row.after >> 8), 0x00});
        Expect({0x29, 0x01, 0x00, 0x00, 0x00, 0x00}, {0x29, 0x29, 0x00, 0x00, 0x00});
    }
}

TEST_F(TimeOutTest, WriteKeepsTheBlocksAlreadyWritten) {
    const TBytes a = Pattern(50, 8);
    Line.Feed(TBytes{0x24, 0x01} + Block(a) + TBytes{0x10, 0x01, 0x02});
    testing::internal::CaptureStdout();
    Service.CommCommReceive(nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " [ Time out ]\n");
    EXPECT_EQ(Hex(Line.Take()), Hex({0x24, 0x20}));
    TBytes expected = Pattern(300);
    std::copy(a.begin(), a.end(), expected.begin());
    EXPECT_EQ(Drives.Read(0, "DATA.BIN"), expected);
    Expect({0x2A, 0x01, 0x00}, {0x2A, 0x2A, 0x03, 50, 0x00, 0x00, 0x2C, 0x01, 0x00});
}

} // namespace
} // namespace qevw::test
