// Properties over many random exchanges: every call ends, uses what it was given and no
// more than one command's worth, and nothing outside the drives' directories changes.
#include "ProtocolFixture.h"

#include <random>

namespace qevw::test {
namespace {

class RandomFrameTest : public TServiceTest {};

TEST_F(RandomFrameTest, RandomFramesStayInsideTheDrives) {
    Drives.Write(0, "P.TXT", Pattern(500));
    Drives.Write(1, "Q.BIN", Pattern(3000, 1));
    std::filesystem::create_directory(Drives.Dir[2] / "DIR");
    Rescan();
    // Lies in Root beside the drive directories, one level above the files a command may touch,
    // where names beginning with ".." would lead.
    const auto outside = Drives.Root / "outside";
    {
        std::FILE* f = std::fopen(outside.c_str(), "w");
        std::fputs("untouched", f);
        std::fclose(f);
    }
    // Every code but Command Initialize, whose text could point a drive anywhere.
    const std::uint8_t codes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                  0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x00};
    const char* names[] = {"P       TXT", "Q       BIN", "DIR        ", "..         ",
                           "NEW     TXT", "???????????", "../outside "};
    // The fixed seed repeats the same frames on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(20240601);
    // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap around for 0.
    auto pick = [&](std::size_t n) {
        return static_cast<std::size_t>(
            std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    auto byte = [&] { return static_cast<std::uint8_t>(pick(256)); };
    testing::internal::CaptureStdout();
    for (int round = 0; round < 3000; ++round) {
        // Three times in four the second byte is 0 to 16, so that it often hits a real drive or
        // slot; 16 is the first slot past the table. Otherwise it is any byte.
        TBytes request{codes[pick(std::size(codes))],
                       static_cast<std::uint8_t>(pick(4) == 0 ? byte() : pick(17))};
        // Create and Open carry a drive and one more byte before the name. The drive is 0 to 3,
        // where 3 is one past C:.
        if (request[0] == 0x20 || request[0] == 0x21)
            request = request + TBytes{static_cast<std::uint8_t>(pick(4)), byte()};
        const std::size_t tail = pick(40);
        for (std::size_t i = 0; i < tail; ++i) {
            if (pick(6) == 0) {
                request = request + N(names[pick(std::size(names))]);
                // A name is 11 bytes: 10 are counted here and one by the loop.
                i += 10;
            } else {
                // 0x20 is favoured because it is the answer that accepts a block, which lets a
                // Read go on past its first one.
                request.push_back(pick(3) == 0 ? std::uint8_t{0x20} : byte());
            }
        }
        const std::size_t before = Line.Pending() + request.size();
        Line.Feed(request);
        Service.CommCommReceive(nullptr, 0);
        // Each call has to take at least one byte, since the drain loop below ends only when
        // nothing is pending.
        ASSERT_LT(Line.Pending(), before) << "round " << round;
        // Whatever is left is the next frames; drain it so each round starts clean.
        while (Line.Pending() > 0)
            Service.CommCommReceive(nullptr, 0);
        Line.Take();
    }
    testing::internal::GetCapturedStdout();
    std::FILE* f = std::fopen(outside.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // Asks for 16 bytes, so text added to the 9 would show in the count. The zeroed buffer also
    // ends the string for the comparison below.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 9u);
    std::fclose(f);
    EXPECT_STREQ(buf, "untouched");
    // A file created outside the drives would appear here as a further entry of Root.
    for (const auto& entry : std::filesystem::directory_iterator(Drives.Root))
        EXPECT_TRUE(entry.path() == outside || entry.path() == Drives.Dir[0] ||
                    entry.path() == Drives.Dir[1] || entry.path() == Drives.Dir[2])
            << entry.path();
    for (int d = 0; d < DriveCount; ++d)
        EXPECT_STREQ(GetPath(Drives.Set[d]), Drives.Dir[d].c_str());
}

// Whatever goes in by Write comes out by Read, for any block size.
TEST_F(RandomFrameTest, WriteThenReadRoundTrip) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Length 0 is included: the Write is then only its two closing zeros, and its reply the
        // code alone.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 5000)(random);
        const std::size_t blockSize = std::uniform_int_distribution<std::size_t>(1, 239)(random);
        TBytes data(length);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        testing::internal::CaptureStdout();
        Expect(TBytes{0x20, 0x00, 0x00, 0x20} + N("RT      BIN"), {0x20, 0x20});
        testing::internal::GetCapturedStdout();
        TBytes request{0x24, 0x00};
        TBytes reply{0x24};
        for (std::size_t at = 0; at < length; at += blockSize) {
            // The last block may be short: 300 bytes in blocks of 128 go as 128, 128 and 44.
            const auto end = std::min(length, at + blockSize);
            request = request + Block(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                             data.begin() + static_cast<std::ptrdiff_t>(end)));
            reply.push_back(0x20);
        }
        Expect(request + TBytes{0x00, 0x00}, reply);
        // Moves the position back to 0. The Write left it at the end, where the Read would find
        // nothing.
        Expect({0x29, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x29, 0x29, 0x00, 0x00, 0x00});
        // One answer for each block the host sends, rounded up: 300 bytes need 3, 128 need 1 and
        // none need 0.
        const std::size_t blocks = (length + 127) / 128;
        // Asks for far more than the file holds, so the end of the file ends the Read.
        const TBytes r = Serve(TBytes{0x23, 0x00, 0x00, 0xFF, 0xFF, 0xFF} + TBytes(blocks, 0x20));
        TBytes got;
        // Skips the echoed code. Each block is a count n, n data bytes and a sum, n + 2 bytes in
        // all, and a count of 0 ends the list.
        std::size_t i = 1;
        while (i < r.size() && r[i] != 0) {
            const std::size_t n = r[i];
            ASSERT_LE(i + n + 2, r.size());
            const TBytes part(r.begin() + static_cast<std::ptrdiff_t>(i + 1),
                              r.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
            EXPECT_EQ(Block(part).back(), r[i + n + 1]);
            got = got + part;
            i += n + 2;
        }
        EXPECT_EQ(got, data);
        // Compared before the Close, so the data must already be in the host file.
        EXPECT_EQ(Drives.Read(0, "RT.BIN"), data);
        Expect({0x22, 0x00}, {0x22, 0x22});
        // Without the Delete, the next round's Create would be refused because the name exists.
        Expect(TBytes{0x2E, 0x00} + N("RT      BIN"), {0x2E, 0x2E});
    }
}

} // namespace
} // namespace qevw::test
