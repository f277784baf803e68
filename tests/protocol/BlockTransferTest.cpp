// Read, Veryfy and Write in checksummed blocks.
#include "ProtocolFixture.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace qevw::test {
namespace {

// Keeps the frames readable: Open and SeekTo bring a slot into a known state, and Position asks
// the service where the slot stands after a transfer, so a test can check the reply bytes and the
// file position separately.
class BlockTransferTest : public TServiceTest {
protected:
    // Opens on drive 0 and expects success, the command byte sent twice. The tests use mode 0x01
    // for reading, 0x02 for writing and 0x03 for both.
    void Open(std::uint8_t slot, std::uint8_t mode, const char* name) {
        Expect(TBytes{0x21, slot, 0x00, mode} + N(name), {0x21, 0x21});
    }
    // Seek from the start to a position below 64 KiB.
    void SeekTo(std::uint8_t slot, std::uint32_t at) {
        // Low byte first: position 1000 is 0x03E8 and travels as 0xE8, 0x03.
        const auto low = static_cast<std::uint8_t>(at);
        const auto high = static_cast<std::uint8_t>(at >> 8);
        Expect({0x29, slot, 0x00, low, high, 0x00}, {0x29, 0x29, low, high, 0x00});
    }
    // The position is in bytes 3 to 5 of the nine-byte reply, low byte first. A reply of another
    // size is reported and gives 0, so no byte beyond its end is read.
    std::uint32_t Position(std::uint8_t slot) {
        const TBytes r = Serve({0x2A, slot, 0x00});
        EXPECT_EQ(r.size(), 9u);
        return r.size() == 9u ? static_cast<std::uint32_t>(r[3] | r[4] << 8 | r[5] << 16) : 0;
    }
    // The length has 24 bits, low byte first: 300 becomes 0x2C, 0x01, 0x00.
    static TBytes ReadFrame(std::uint8_t code, std::uint8_t slot, std::uint32_t length) {
        return {code,                              // Read or Veryfy
                slot,                              // slot
                0x00,                              // dropped
                static_cast<std::uint8_t>(length), // length wanted
                static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length >> 16)};
    }
};

// One transfer and the blocks expected from it; start plus the sum of blocks is also the position
// expected afterwards.
struct TReadRow {
    const char* what;
    std::size_t fileLength;
    std::uint32_t start;
    std::uint32_t wanted;
    std::vector<std::size_t> blocks; // data bytes of each block the host sends
};

TEST_F(BlockTransferTest, ReadAndVeryfyBlockSizes) {
    // The host sends at most 128 bytes a block and stops at the end of the file: 300 wanted of 200
    // gives 128 + 72, and an exact multiple such as 256 gets no empty data block before the end
    // mark.
    const TReadRow rows[] = {
        {"length 0", 1000, 0, 0, {}},
        {"at end of file", 1000, 1000, 10, {}},
        {"300 of 1000", 1000, 0, 300, {128, 128, 44}},
        {"300 of 200", 200, 0, 300, {128, 72}},
        {"exactly 256 of 256", 256, 0, 256, {128, 128}},
        {"1 byte", 5, 2, 1, {1}},
        {"past the end from the middle", 130, 100, 0xFFFFFF, {30}},
    };
    // Both commands must send the same blocks; only the echoed command byte differs.
    for (const std::uint8_t code : {std::uint8_t{0x23}, std::uint8_t{0x27}}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (code == 0x23 ? " Read" : " Veryfy"));
            const TBytes data = Pattern(row.fileLength, 3);
            Drives.Write(0, "R.BIN", data);
            Rescan();
            Open(0, 0x01, "R       BIN");
            SeekTo(0, row.start);
            // The pocket computer's side: the request, then 0x20 after each block.
            TBytes request = ReadFrame(code, 0, row.wanted);
            TBytes reply{code};
            std::size_t at = row.start;
            for (auto n : row.blocks) {
                reply = reply + Block(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                             data.begin() + static_cast<std::ptrdiff_t>(at + n)));
                // One acknowledgement for each block, none for the end mark.
                request.push_back(0x20);
                at += n;
            }
            reply.push_back(0x00); // end
            Expect(request, reply);
            // The position follows the bytes sent, not those wanted: from 100 in a file of 130
            // bytes it ends at 130, though 0xFFFFFF were asked for.
            EXPECT_EQ(Position(0), at);
            Expect({0x22, 0x00}, {0x22, 0x22});
        }
    }
}

TEST_F(BlockTransferTest, ReadEndsWhenABlockIsNotAcknowledged) {
    const TBytes data = Pattern(300);
    Drives.Write(0, "R.BIN", data);
    Rescan();
    Open(1, 0x01, "R       BIN");
    // Anything but 0x20 ends the read, even 0x21, the byte with which the host itself asks for a
    // block again during a Write.
    for (std::uint8_t ack : TBytes{0x21, 0x00, 0xFF}) {
        SCOPED_TRACE(ack);
        // Back to the start each time, so the 128 checked below comes from this round alone.
        Expect({0x29, 0x01, 0x00, 0x00, 0x00, 0x00}, {0x29, 0x29, 0x00, 0x00, 0x00});
        Expect(ReadFrame(0x23, 1, 300) + TBytes{ack},
               TBytes{0x23} + Block(TBytes(data.begin(), data.begin() + 128)) + TBytes{0xFF});
        EXPECT_EQ(Position(1), 128u); // the block is not sent again
    }
}

TEST_F(BlockTransferTest, ReadOnAClosedOrWriteOnlySlot) {
    Expect(ReadFrame(0x23, 9, 10), {0x23, 0xFF});
    Expect(ReadFrame(0x27, 9, 0), {0x27, 0x00}); // no host read for length 0
    Drives.Write(0, "W.BIN", "data");
    Rescan();
    Open(2, 0x02, "W       BIN");
    // The slot is open, but mode 0x02 does not allow reading, so the reply is the same as for a
    // closed slot.
    Expect(ReadFrame(0x23, 2, 4), {0x23, 0xFF});
}

TEST_F(BlockTransferTest, WriteBlocks) {
    Expect(TBytes{0x20, 0x03, 0x00, 0x20} + N("W       BIN"), {0x20, 0x20});
    // 239 is the largest block a Write takes; counts from 240 up abort it, as WriteAbortCounts
    // shows.
    const TBytes a = Pattern(239, 1);
    const TBytes b = Pattern(1, 9);
    const TBytes c = Pattern(100, 5);
    Expect(TBytes{0x24, // Write
                  0x03} // slot
               + Block(a) + Block(b) + Block(c) +
               TBytes{0x00,     // end
                      0x77},    // the empty block's checksum position, not used
           {0x24,               // echo, first block please
            0x20, 0x20, 0x20}); // each written
    // Slot 3 has not been closed yet, so the blocks must reach the file without waiting for a
    // Close.
    EXPECT_EQ(Drives.Read(0, "W.BIN"), a + b + c);
    EXPECT_EQ(Owner.CommandStatus(), Running(protocol::Frame::Write));
}

TEST_F(BlockTransferTest, WriteRetransmitsAfterAChecksumError) {
    // A block's bytes come whole or in the pieces a line hands out: the sum is checked on all.
    struct TRow {
        int readLimit;
        const char* packed;
        const char* file;
    };
    // A limit of 1 hands the block over byte by byte, 7 in uneven pieces; 201 is the 200 data
    // bytes of the first block plus their checksum.
    const TRow rows[] = {{0, "W       BIN", "W.BIN"},
                         {1, "W1      BIN", "W1.BIN"},
                         {7, "W7      BIN", "W7.BIN"},
                         {201, "W201    BIN", "W201.BIN"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.readLimit);
        Line.SetReadLimit(row.readLimit);
        Expect(TBytes{0x20, 0x03, 0x00, 0x20} + N(row.packed), {0x20, 0x20});
        const TBytes a = Pattern(200, 2);
        TBytes bad = Block(a);
        // Here the data is right and the sum is wrong by one; badData is the opposite case.
        bad.back() = static_cast<std::uint8_t>(bad.back() + 1);
        TBytes badData = Block(a);
        // Index 0 holds the count, so this is the data byte at offset 9; the sum remains that of
        // the unspoilt data.
        badData[10] ^= 0x40; // a data byte spoilt on the way
        const TBytes b = Pattern(239, 6);
        // Each spoilt block is answered with 0x21 and the next block is taken in its place, so the
        // same data sent a third time is written once.
        Expect(TBytes{0x24, 0x03} + bad + badData + Block(a) + Block(b) + TBytes{0x00, 0x00},
               {0x24, 0x21, 0x21, 0x20, 0x20});
        EXPECT_EQ(Drives.Read(0, row.file), a + b); // the spoilt ones never
        Expect({0x22, 0x03}, {0x22, 0x22});
    }
}

TEST_F(BlockTransferTest, WriteAbortCounts) {
    Expect(TBytes{0x20, 0x03, 0x00, 0x20} + N("W       BIN"), {0x20, 0x20});
    for (std::uint8_t count : TBytes{240, 241, 255}) {
        SCOPED_TRACE(count);
        // Nothing after the count is read: the next two bytes are a new frame.
        Line.Feed({0x24, 0x03, count});
        Service.CommCommReceive(nullptr, 3);
        EXPECT_EQ(Hex(Line.Take()), Hex({0x24, 0xFF}));
        EXPECT_EQ(Line.Pending(), 0u);
    }
    // Five bytes are announced but the Write takes only three: the two left over must stay on the
    // line and be served as a frame of their own.
    Line.Feed({0x24, 0x03, 0xF0, 0x2F, 0x00});
    Service.CommCommReceive(nullptr, 5);
    EXPECT_EQ(Hex(Line.Take()), Hex({0x24, 0xFF}));
    EXPECT_EQ(Line.Pending(), 2u);
    Service.CommCommReceive(nullptr, 2);
    EXPECT_EQ(Line.Take().size(), 5u); // DiskFree answered
    EXPECT_TRUE(Drives.Read(0, "W.BIN").empty());
}

TEST_F(BlockTransferTest, WriteEndsAtOnceOrFailsOnAnUnwritableSlot) {
    Drives.Write(0, "RO.BIN", "read only");
    Rescan();
    Open(4, 0x01, "RO      BIN");
    // The slot's access matters only once there is data to write, so an empty Write succeeds even
    // on a read-only slot.
    Expect({0x24, 0x04, 0x00, 0x00}, {0x24}); // no data: success, nothing more sent
    Expect(TBytes{0x24, 0x04} + Block(Pattern(3)), {0x24, 0xFF});
    EXPECT_EQ(Drives.Read(0, "RO.BIN"), TBytes({'r', 'e', 'a', 'd', ' ', 'o', 'n', 'l', 'y'}));
    Expect({0x24, 0x0E, 0x00, 0x00}, {0x24}); // closed slot, nothing written
    Expect(TBytes{0x24, 0x0E} + Block(Pattern(3)), {0x24, 0xFF});
}

// A file-size limit makes a write stop part way, as a full disk does, in this process only.
class TFileSizeLimit {
public:
    // Ignoring the signal comes first, since its default action would end the test process at the
    // first write beyond the limit.
    explicit TFileSizeLimit(rlim_t bytes) {
        FSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        ::getrlimit(RLIMIT_FSIZE, &FBefore);
        rlimit limit = FBefore;
        // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FBefore);
        // Restored after the limit, so the default action is not back while the low limit still
        // holds.
        std::signal(SIGXFSZ, FSignal);
    }
    // A copy would restore the limit and the signal handler a second time, perhaps in the middle
    // of another object's life.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FBefore{};
    void (*FSignal)(int);
};

// A write that crosses the limit can be cut short at it, leaving part of a block in the file. Each
// row checks that the refused block leaves neither changed bytes nor extra length, and that the
// position stays where that block began.
TEST_F(BlockTransferTest, ABlockThatCannotBeWrittenWholeLeavesNothingOfItself) {
    struct TRow {
        const char* what;
        std::size_t fileLength;
        std::uint32_t start;
        rlim_t limit;
        std::vector<std::size_t> blocks; // the last one does not fit
    };
    // In the third row 800 + 150 = 950 fits, but the next block would end at 1050, over 1010:
    // bytes 950 to 999 must keep their old values and the length stays 1000. In the last row 84
    // blocks reach 20076, and the 85th would end at 20315, over 20100.
    const TRow rows[] = {
        {"appended", 1000, 1000, 1100, {50, 100}},
        {"over the end from the middle", 1000, 950, 1020, {100}},
        {"overwriting, then over the end", 1000, 800, 1010, {150, 100}},
        {"past the end", 1000, 1010, 1015, {10}},
        {"into an empty file", 0, 0, 300, {239, 239}},
        {"rewriting past several read-aheads", 20090, 0, 20100, std::vector<std::size_t>(85, 239)},
    };
    // A slot that may read keeps the bytes a block replaces; one that may only write
    // writes what takes space first. Blocks come whole, or in pieces from the line.
    for (const std::uint8_t mode : TBytes{0x03, 0x02, 0x82}) {
        for (const TRow& row : rows) {
            for (const int readLimit : {0, 3}) {
                SCOPED_TRACE(std::string(row.what) + ", access " + std::to_string(mode) +
                             ", read limit " + std::to_string(readLimit));
                Line.SetReadLimit(readLimit);
                TBytes expected = Pattern(row.fileLength, 8);
                Drives.Write(0, "FULL.BIN", expected);
                Rescan();
                Open(2, mode, "FULL    BIN");
                SeekTo(2, row.start);
                // No end mark follows the blocks, because the refused one already ends the
                // command.
                TBytes request{0x24, 0x02};
                TBytes reply{0x24};
                std::size_t at = row.start;
                for (std::size_t i = 0; i < row.blocks.size(); ++i) {
                    const TBytes data = Pattern(row.blocks[i], static_cast<std::uint8_t>(i + 20));
                    request = request + Block(data);
                    // The last block is in the request but not in expected, at or reply, which
                    // describe the state before it.
                    if (i + 1 == row.blocks.size())
                        break; // refused: the host answers 0xFF
                    // Grows only: a block written inside the file leaves the tail behind it in
                    // place.
                    if (expected.size() < at + data.size())
                        expected.resize(at + data.size());
                    std::copy(data.begin(), data.end(),
                              expected.begin() + static_cast<std::ptrdiff_t>(at));
                    at += data.size();
                    reply.push_back(0x20);
                }
                reply.push_back(0xFF);
                {
                    // The limit covers just this exchange; preparing the file before it and the
                    // checks and Close after it run without it.
                    const TFileSizeLimit limit(row.limit);
                    Expect(request, reply);
                }
                EXPECT_EQ(Hex(Drives.Read(0, "FULL.BIN")), Hex(expected));
                EXPECT_EQ(Position(2), at); // where the refused block began
                Expect({0x22, 0x02}, {0x22, 0x22});
            }
        }
    }
}

TEST_F(BlockTransferTest, WriteThenReadBackAtTheSamePosition) {
    Expect(TBytes{0x20, 0x00, 0x01, 0x20} + N("RT      BIN"), {0x20, 0x20});
    const TBytes data = Pattern(1000, 4);
    TBytes request{0x24, 0x00};
    TBytes reply{0x24};
    // 1000 bytes make four blocks of 239 and one of 44, so five acknowledgements are expected.
    for (std::size_t at = 0; at < data.size(); at += 239) {
        const auto end = std::min(data.size(), at + 239);
        request = request + Block(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(end)));
        reply.push_back(0x20);
    }
    Expect(request + TBytes{0x00, 0x00}, reply);
    // The slot stands at 1000 after the Write, and a read from there would find nothing.
    Expect({0x29, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x29, 0x29, 0x00, 0x00, 0x00});
    TBytes got;
    // Read uses smaller blocks than Write: seven of 128 and one of 104, hence eight
    // acknowledgements.
    const TBytes r = Serve(ReadFrame(0x23, 0, 1000) + TBytes(8, 0x20));
    // Walk the blocks the host sent, checking each sum.
    std::size_t i = 1;
    while (i < r.size() && r[i] != 0) {
        const std::size_t n = r[i];
        ASSERT_LE(i + n + 1, r.size());
        TBytes blockData(r.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         r.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
        EXPECT_EQ(Block(blockData).back(), r[i + n + 1]);
        got = got + blockData;
        // Past the count, the n data bytes and the checksum, to the next count.
        i += n + 2;
    }
    // The walk stops on the zero count, which must be the reply's last byte.
    EXPECT_EQ(i + 1, r.size());
    EXPECT_EQ(got, data);
}

} // namespace
} // namespace qevw::test
