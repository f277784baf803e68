// The driver against a scripted host on the other end of a socket pair: the bytes it
// sends, how it reads replies, and its deadlines.
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace qevw::pocket {
namespace {

using namespace std::chrono_literals;

// Checks the driver's wire format and failure handling in one thread over a connected socket pair.
// Replies are written to the host end before the driver call that needs them and wait in the
// socket buffer until that call reads them. The bytes the driver sent pile up the other way until
// the test drains and compares them, so one comparison can cover several calls. Name packing is
// tested on its own, without sockets.
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PocketDriverTest : public ::testing::Test {
protected:
    PocketDriverTest() {
        int fds[2];
        // GoogleTest's fatal assertions can't be used in a constructor, so a failure here throws.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        Pocket = fds[0];
        Host = fds[1];
    }
    ~PocketDriverTest() override {
        ::close(Pocket);
        // The hang-up test closes this end itself and leaves -1, which prevents a second close.
        if (Host >= 0)
            ::close(Host);
    }
    // The host's replies, queued before the driver asks.
    void Reply(const TBytes& bytes) {
        ASSERT_EQ(::write(Host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the driver sent.
    TBytes Sent() {
        TBytes out;
        std::uint8_t buf[65536];
        for (;;) {
            // MSG_DONTWAIT makes an empty buffer end the loop instead of blocking, so each call
            // returns just what arrived since the last one.
            const ssize_t n = ::recv(Host, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                return out;
            out.insert(out.end(), buf, buf + n);
        }
    }
    // Copies exactly 11 characters without the terminator; a shorter literal would be read past
    // its end.
    static TBytes N(const char* packed) { return TBytes(packed, packed + 11); }

    int Pocket = -1;
    int Host = -1;
};

TEST(PackNameTest, HostNamesToPackedForm) {
    const struct {
        const char* name;
        const char* packed;
    } rows[] = {
        {"README.TXT", "README  TXT"}, {"readme.txt", "readme  txt"},
        {"MAKEFILE", "MAKEFILE   "},   {"LONGNAME12.TEXT", "LONGNAMETEX"},
        {".profile", ".profile   "},   {"A.B", "A       B  "},
    };
    // The base is cut or space-padded to 8 characters and the extension to 3, with case kept:
    // LONGNAME12.TEXT gives LONGNAME plus TEX. A leading dot belongs to the base.
    for (const auto& row : rows)
        EXPECT_EQ(PackName(row.name), row.packed) << row.name;
}

TEST_F(PocketDriverTest, CreateSendsTheFrameAndReadsTheAnswer) {
    TPocketDriver driver(Pocket, 1s);
    Reply({0x20, 0x20});
    auto r = driver.Create(5, 1, 0x21, "NEW     TXT");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, TBytes({0x20, 0x20}));
    EXPECT_EQ(Sent(), TBytes({0x20, 0x05, 0x01, 0x21}) + N("NEW     TXT"));
    Reply({0x20, 0xFF});
    EXPECT_FALSE(driver.Create(5, 1, 0x21, "NEW     TXT").ok);
    // No reply is queued, so the length must be rejected before the driver waits for an answer.
    EXPECT_THROW(driver.Create(5, 1, 0x21, "SHORT"), std::invalid_argument);
}

TEST_F(PocketDriverTest, ReadCollectsBlocksAndChecksSums) {
    TPocketDriver driver(Pocket, 1s);
    Reply({0x23,                   // echo
           0x02, 0x10, 0x20, 0x30, // block of 2, sum 0x30
           0x01, 0x05, 0x06,       // block of 1 with a wrong sum
           0x00});                 // end
    auto r = driver.Read(3, 0x010203);
    EXPECT_TRUE(r.ok);
    // A wrong sum (0x06 for the single byte 0x05) clears only checksumsOk; the block's data is
    // still kept.
    EXPECT_FALSE(r.checksumsOk);
    EXPECT_EQ(r.data, TBytes({0x10, 0x20, 0x05}));
    EXPECT_EQ(r.blocks, (std::vector<std::size_t>{2, 1}));
    // The offset goes out low byte first, 0x010203 as 03 02 01, and one 0x20 follows for each
    // block, the bad one included.
    EXPECT_EQ(Sent(), TBytes({0x23, 0x03, 0x00, 0x03, 0x02, 0x01, 0x20, 0x20}));
    // An acknowledgement other than 0x20 ends it with the host's error byte.
    Reply({0x27, 0x01, 0x07, 0x07, 0xFF});
    auto refused = driver.Read(3, 5, 0x27, [](std::size_t) { return std::uint8_t{0x21}; });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reply, TBytes({0x27, 0x01, 0x07, 0x07, 0xFF}));
    EXPECT_EQ(Sent(), TBytes({0x27, 0x03, 0x00, 0x05, 0x00, 0x00, 0x21}));
}

TEST_F(PocketDriverTest, WriteResendsSpoiltBlocks) {
    TPocketDriver driver(Pocket, 1s);
    const TBytes data{1, 2, 3, 4, 5};
    // The echo, then one answer per block sent: 0x21 makes the driver send block 1 again. The
    // closing two zeros get no answer.
    Reply({0x24, 0x20, 0x21, 0x20, 0x20});
    TWriteOptions options;
    options.blockSize = 2;
    options.corruptFirstTry = {1};
    auto r = driver.Write(1, data, options);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.resent, 1u);
    // Five bytes in blocks of 2 make three blocks; the resend is counted separately.
    EXPECT_EQ(r.blocksWritten, 3u);
    const TBytes expected{0x24, 0x01,                    // Write, slot
                          0x02, 1,    2,    0x03,        // block 0
                          0x02, 3,    4,    0x07 ^ 0x5A, // block 1, spoilt sum
                          0x02, 3,    4,    0x07,        // block 1 again
                          0x01, 5,    0x05,              // block 2
                          0x00, 0x00};                   // end
    EXPECT_EQ(Sent(), expected);
    Reply({0x24, 0xFF});
    EXPECT_FALSE(driver.Write(1, data).ok);
    options.blockSize = 240;
    EXPECT_THROW(driver.Write(1, data, options), std::invalid_argument);
}

TEST_F(PocketDriverTest, DriveCommandReplies) {
    TPocketDriver driver(Pocket, 1s);
    // After two 0x2B bytes and the attribute, values come low byte first: AF 6D is 0x6DAF, and the
    // three size bytes 2C 01 00 are 0x012C, or 300.
    Reply(TBytes{0x2B, 0x2B, 0x21, 0xAF, 0x6D, 0xB1, 0x50, 0x2C, 0x01, 0x00});
    auto a = driver.Attribute(0, 0, "P       TXT");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.attribute, 0x21);
    EXPECT_EQ(a.time, 0x6DAF);
    EXPECT_EQ(a.date, 0x50B1);
    EXPECT_EQ(a.size, 300u);
    Reply(TBytes{0x2C, 0x2C, 0x03, 0x01} + N("P       TXT"));
    auto s = driver.Search(1, 0x80, 0xFFFF, "???????????");
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.index, 0x0103);
    EXPECT_EQ(s.name, "P       TXT");
    // 0x02 in place of the second 0x2C means no match, which is still a successful call.
    Reply({0x2C, 0x02});
    auto none = driver.Search(1, 0x00, 0, "???????????");
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.found);
    Reply({0x2F, 0x2F, 0x00, 0x10, 0x00});
    EXPECT_EQ(driver.DiskFree(2).bytes, 0x1000u);
    Reply({0x3F, 0x3F});
    EXPECT_TRUE(driver.Initialize(2, "B:").ok);
    // Nothing was drained in between, so this holds all five commands in call order.
    const TBytes expected = TBytes{0x2B, 0x00, 0x00} + N("P       TXT") +
                            TBytes{0x2C, 0x01, 0x80, 0xFF, 0xFF} + N("???????????") +
                            TBytes{0x2C, 0x01, 0x00, 0x00, 0x00} + N("???????????") +
                            TBytes{0x2F, 0x02, 0x3F, 0x02, 'B', ':', 0x0D};
    EXPECT_EQ(Sent(), expected);
}

TEST_F(PocketDriverTest, ReadByteTellsEndOfFileFromFailure) {
    TPocketDriver driver(Pocket, 1s);
    // With a count of 0, the last byte decides: 0x00 is end of file, 0xFF a failure. All three
    // replies are queued at once, so each call must consume exactly its own three bytes.
    Reply({0x25, 0x00, 0x00, 0x25, 0x00, 0xFF, 0x28, 0x01, 0x41});
    auto eof = driver.ReadByte(0);
    EXPECT_TRUE(eof.ok);
    EXPECT_EQ(eof.count, 0);
    EXPECT_FALSE(driver.ReadByte(0).ok);
    auto word = driver.ReadWord(0);
    EXPECT_EQ(word.count, 1);
    EXPECT_EQ(word.data, 0x41);
}

TEST_F(PocketDriverTest, DeadlinesAndHangUp) {
    TPocketDriver driver(Pocket, 200ms);
    Reply({0x29}); // the echo, then nothing
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(driver.Seek(0, 0, 0), EPocketTimeOut);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    // The upper bound is loose so that a slow machine doesn't fail the test.
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(driver.Quiet(50ms));
    Reply({0x01});
    EXPECT_FALSE(driver.Quiet(1s));
    // The log also holds the byte that ended the Quiet call.
    EXPECT_EQ(driver.TakeLog(), TBytes({0x29, 0x01}));
    ::close(Host);
    Host = -1;
    EXPECT_THROW(driver.ReceiveByte(), EPocketLineError);
}

} // namespace
} // namespace qevw::pocket
