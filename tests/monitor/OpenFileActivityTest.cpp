/*
 * Sends raw command frames through the real file service and checks what the activity observer has
 * counted from them. The activity sees only what the service reports: an open file is listed once
 * bytes have moved through it, and a Close takes it off the list. The separate table test needs no
 * service and checks how a packed name is turned into a shown one.
 */
#include "monitor/OpenFileActivity.h"
#include "MonitorFixture.h"

#include <gtest/gtest.h>

namespace qevw::test {
namespace {

// The real file service tells the activity what the pocket computer does with its files.
class OpenFileActivityTest : public TMonitorTest {
protected:
    OpenFileActivityTest() {
        Service.AddObserver(Activity);
        Activity.SetCodepage(932);
    }
    void SetUp() override {
        Drives.Write(1, "DATA.TXT", Pattern(300));
        Rescan();
    }
    // Write of blocks of n bytes each into slot.
    void Write(std::uint8_t slot, std::vector<std::uint8_t> sizes) {
        // Each entry of sizes becomes one block behind a single Write command, and the closing
        // zero count in the Serve call ends that command.
        TBytes frame{0x24, slot};
        for (const std::uint8_t n : sizes) {
            TBytes data(n, 0x41);
            frame = frame + Block(data);
        }
        Serve(frame + TBytes{0, 0});
    }
    monitor::TOpenFileActivity Activity;
};

TEST_F(OpenFileActivityTest, CountsWhatMovedThroughEachOpenFileUntilItCloses) {
    EXPECT_TRUE(Activity.FilesInUse().empty());
    Serve(TBytes{0x20, 0x05, 0x01, 0x20} + N("BIG     BIN")); // Create B:BIG.BIN in slot 5
    EXPECT_TRUE(Activity.FilesInUse().empty()) << "open, but nothing moved yet";
    Write(5, {200, 100});
    Write(5, {50});
    Serve({0x26, 0x05, 0x41}); // Write Byte
    Serve(TBytes{0x21, 0x03, 0x01, 0x01} + N("DATA    TXT"));
    // The length is low byte first, 0x2C + 0x01 * 256 = 300, and the three 0x20 acknowledge blocks
    // of 128, 128 and 44 bytes.
    Serve({0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20}); // Read 300 bytes
    auto uses = Activity.FilesInUse();
    ASSERT_EQ(uses.size(), 2u);
    // Slot 3 comes first although slot 5 was opened earlier.
    EXPECT_EQ(uses[0].Slot, 3);
    EXPECT_EQ(uses[0].Drive, 1);
    EXPECT_EQ(uses[0].Name, "DATA.TXT");
    EXPECT_EQ(uses[0].BytesRead, 300u);
    EXPECT_EQ(uses[0].BytesWritten, 0u);
    EXPECT_EQ(uses[1].Slot, 5);
    EXPECT_EQ(uses[1].Name, "BIG.BIN");
    // 200 + 100 + 50 from the blocks plus 1 from Write Byte; counts and checksums on the line are
    // left out.
    EXPECT_EQ(uses[1].BytesWritten, 351u);
    EXPECT_EQ(uses[1].BytesRead, 0u);

    Serve({0x22, 0x05}); // Close
    uses = Activity.FilesInUse();
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].Slot, 3);
    // Opened again into its slot: counted from nothing.
    Serve(TBytes{0x21, 0x03, 0x01, 0x01} + N("DATA    TXT"));
    EXPECT_TRUE(Activity.FilesInUse().empty());
    Serve({0x25, 0x03}); // Read Byte
    ASSERT_EQ(Activity.FilesInUse().size(), 1u);
    EXPECT_EQ(Activity.FilesInUse()[0].BytesRead, 1u);
}

TEST_F(OpenFileActivityTest, AFailedOpenTakesNoSlotAndMovesNothing) {
    Serve(TBytes{0x21, 0x04, 0x01, 0x01} + N("MISSING TXT"));
    Serve({0x23, 0x04, 0x00, 0x10, 0x00, 0x00});
    EXPECT_TRUE(Activity.FilesInUse().empty());
}

TEST(ShownPackedNameTest, NamesAsThePocketComputerWritesThem) {
    const struct {
        const char* packed;
        int codepage;
        const char* shown;
    } rows[] = {
        {"BIG     BIN", 932, "BIG.BIN"},
        {"README     ", 932, "README"},
        {"\x83\x65\x83\x58\x83\x67  TXT", 932, "テスト.TXT"},
        {"\x83\x65\x83\x58\x83\x67  TXT", 0, "?e?X?g.TXT"},
    };
    // With codepage 0 a byte such as 0x83 is shown as '?', while an ASCII second byte stays, so
    // 0x83 0x65 gives "?e".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(monitor::ShownPackedName(row.packed, row.codepage), row.shown);
    }
}

} // namespace
} // namespace qevw::test
