// Attribute, Search, Rename, Delete, DiskFree and Command Initialize.
#include "ProtocolFixture.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qevw::test {
namespace {

// Sends raw request frames for the drive-level commands to the file service and compares the reply
// bytes, then looks at the host directories to see what really changed. A reply starts with the
// command's echo; the byte after it is the command code again for success, 0xFF for a refusal, or
// 0x02 for a search without a match. Names are looked up in a listing that Rescan takes, so
// whether a file is written before or after that call decides if the service knows it. Rows of a
// table share one fixture, and the Initialize tables depend on their order because each row starts
// from the directory the earlier ones left.
class DriveCommandsTest : public TServiceTest {
protected:
    // Gives the file a last-write time of 2020-05-17 13:45:30 local time.
    void SetTime(int drive, const std::string& name) {
        // tm_year counts from 1900 and tm_mon from 0, so 120 and 4 mean May 2020. With tm_isdst at
        // -1, mktime works out daylight saving itself, which keeps the local hour at 13 in
        // whatever zone the test runs.
        std::tm tm{};
        tm.tm_year = 120;
        tm.tm_mon = 4;
        tm.tm_mday = 17;
        tm.tm_hour = 13;
        tm.tm_min = 45;
        tm.tm_sec = 30;
        tm.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
        // A failed ASSERT returns from this helper only; the calling test goes on and would then
        // fail on its time bytes.
        ASSERT_EQ(::utimensat(AT_FDCWD, (Drives.Dir[drive] / name).c_str(), times, 0), 0);
    }
    // The start index travels low byte first: 0x7FFF goes out as FF 7F. The pattern has the fixed
    // layout of eight name characters and three extension characters, padded with blanks and
    // without a dot.
    TBytes SearchFrame(std::uint8_t drive, std::uint8_t sub, std::uint16_t start,
                       const char* pattern) {
        return TBytes{0x2C, // Search
                      drive, sub, static_cast<std::uint8_t>(start),
                      static_cast<std::uint8_t>(start >> 8)} +
               N(pattern);
    }
    // The index is the entry's position in the whole listing, low byte first, and the name is the
    // one found, not the pattern sent.
    static TBytes Found(std::uint16_t index, const char* name) {
        return TBytes{0x2C, 0x2C, static_cast<std::uint8_t>(index),
                      static_cast<std::uint8_t>(index >> 8)} +
               N(name);
    }
};

TEST_F(DriveCommandsTest, AttributeOfListedFiles) {
    Drives.Write(0, "P.TXT", Pattern(300));
    Drives.Write(0, ".hid", "h");
    SetTime(0, "P.TXT");
    SetTime(0, ".hid");
    const int fd = ::open((Drives.Dir[0] / "HUGE.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives it a size of 20000000 without writing that much data. The
    // size is above 0xFFFFFF (16777215), the largest that the reply's three size bytes can hold.
    ASSERT_EQ(::ftruncate(fd, 20000000), 0);
    ::close(fd);
    // The time is set after ftruncate, which itself updates the last-write time.
    SetTime(0, "HUGE.BIN");
    Rescan();
    struct TRow {
        const char* name;
        TBytes reply;
    };
    // Time and date are packed words sent low byte first. 13:45:30 is 13<<11 | 45<<5 | 30/2 =
    // 0x6DAF, so seconds have a resolution of two; 2020-05-17 is (2020-1980)<<9 | 5<<5 | 17 =
    // 0x50B1. The leading dot of ".hid" adds the hidden bit 0x02 to the archive bit 0x20. The
    // 20000000-byte file reports the clamped size FF FF FF.
    const TRow rows[] = {
        {"P       TXT",
         {0x2B, 0x2B,         // echo, found
          0x20,               // archive
          0xAF, 0x6D,         // 13:45:30
          0xB1, 0x50,         // 2020-05-17
          0x2C, 0x01, 0x00}}, // 300 bytes
        {".hid       ", {0x2B, 0x2B, 0x22, 0xAF, 0x6D, 0xB1, 0x50, 0x01, 0x00, 0x00}},
        {"HUGE    BIN", {0x2B, 0x2B, 0x20, 0xAF, 0x6D, 0xB1, 0x50, 0xFF, 0xFF, 0xFF}},
        {"p       txt", {0x2B, 0xFF}}, // case counts
        {"NONE    TXT", {0x2B, 0xFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Expect(TBytes{0x2B, // Attribute
                      0x00, // drive A:
                      0x00} // sub-operation: query
                   + N(row.name),
               row.reply);
    }
    Expect(TBytes{0x2B, 0x00, 0x02} + N("P       TXT"), {0x2B, 0xFF}); // after the name
}

TEST_F(DriveCommandsTest, AttributeRescan) {
    Drives.Write(0, "P.TXT", "p");
    Rescan();
    Drives.Write(1, "Q.TXT", "q"); // on B:, after the rescan
    // Q.TXT is on the disk but the listing of B: predates it, so the search must miss. This is the
    // baseline that gives the later hit its meaning.
    Expect(SearchFrame(1, 0x00, 0, "Q       TXT"), {0x2C, 0x02});
    // Sub-operation 0x01 names a file on A: yet must refresh B: as well, which the next search
    // shows. Its success reply is two bytes long and carries no attribute, time or size.
    Expect(TBytes{0x2B, 0x00, 0x01} + N("P       TXT"), {0x2B, 0x2B});
    Expect(SearchFrame(1, 0x00, 0, "Q       TXT"), Found(2, "Q       TXT"));
    // The rescan form still refuses a name that does not exist.
    Expect(TBytes{0x2B, 0x00, 0x01} + N("NONE    TXT"), {0x2B, 0xFF});
}

TEST_F(DriveCommandsTest, SearchTable) {
    // Listing of A:: 0 ".", 1 "..", 2 ".h" (hidden), 3 "p.txt", 4 "sub" (directory).
    Drives.Write(0, ".h", "hidden");
    Drives.Write(0, "p.txt", "plain");
    std::filesystem::create_directory(Drives.Dir[0] / "sub");
    Rescan();
    struct TRow {
        const char* what;
        std::uint8_t sub;
        std::uint16_t start;
        const char* pattern;
        TBytes reply;
    };
    // In the sub-operation, bit 0x01 searches backward and bit 0x80 includes hidden entries; other
    // bits are refused with 0xFF instead of the no-match 0x02. The start entry itself is a
    // candidate: from 2 backward gives 2 with hidden entries included, but 1 when ".h" is skipped.
    // Hidden entries keep their index even when skipped. With five entries, a start of 5 is
    // already past the end in both directions, and 0x8000 and 0xFFFF must count as far beyond it,
    // not as negative numbers.
    const TRow rows[] = {
        {"forward, hidden skipped", 0x00, 2, "???????????", Found(3, "p       txt")},
        {"forward, hidden included", 0x80, 2, "???????????", Found(2, ".h         ")},
        {"forward from 0", 0x00, 0, "???????????", Found(0, ".          ")},
        {"directory not skipped", 0x00, 4, "???????????", Found(4, "sub        ")},
        {"exact name", 0x00, 0, "p       txt", Found(3, "p       txt")},
        {"wildcard extension", 0x00, 0, "????????txt", Found(3, "p       txt")},
        {"only match hidden, skipped", 0x00, 0, ".h         ", {0x2C, 0x02}},
        {"only match hidden, included", 0x80, 0, ".h         ", Found(2, ".h         ")},
        {"backward, hidden skipped", 0x01, 2, "???????????", Found(1, "..         ")},
        {"backward, hidden included", 0x81, 2, "???????????", Found(2, ".h         ")},
        {"backward from the last", 0x01, 4, "???????????", Found(4, "sub        ")},
        {"start at count", 0x00, 5, "???????????", {0x2C, 0x02}},
        {"backward start at count", 0x01, 5, "???????????", {0x2C, 0x02}},
        {"start far beyond", 0x80, 0x7FFF, "???????????", {0x2C, 0x02}},
        {"backward 0xFFFF", 0x01, 0xFFFF, "???????????", {0x2C, 0x02}},
        {"backward hidden 0xFFFF", 0x81, 0xFFFF, "???????????", {0x2C, 0x02}},
        {"forward 0xFFFF", 0x00, 0xFFFF, "???????????", {0x2C, 0x02}},
        {"forward 0x8000", 0x80, 0x8000, "???????????", {0x2C, 0x02}},
        {"no match", 0x00, 0, "NONE    TXT", {0x2C, 0x02}},
        {"sub-operation 0x02", 0x02, 0, "???????????", {0x2C, 0xFF}},
        {"sub-operation 0x40", 0x40, 0, "???????????", {0x2C, 0xFF}},
        {"sub-operation 0xFF", 0xFF, 0, "???????????", {0x2C, 0xFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Expect(SearchFrame(0, row.sub, row.start, row.pattern), row.reply);
    }
}

TEST_F(DriveCommandsTest, RenameTable) {
    Drives.Write(0, "OLD.TXT", "old");
    Drives.Write(0, "TAKEN.TXT", "taken");
    Rescan();
    Drives.Write(0, "LATE.TXT", "late"); // not listed
    auto rename = [&](const char* from, const char* to) {
        return TBytes{0x2D,   // Rename
                      0x00} + // drive A:
               N(from) +
               N(to);
    };
    // An existing target refuses the rename, and both files must keep their contents. A plain host
    // rename would have replaced TAKEN.TXT silently.
    Expect(rename("OLD     TXT", "TAKEN   TXT"), {0x2D, 0xFF});
    EXPECT_EQ(Drives.Read(0, "OLD.TXT"), TBytes({'o', 'l', 'd'}));
    EXPECT_EQ(Drives.Read(0, "TAKEN.TXT"), TBytes({'t', 'a', 'k', 'e', 'n'}));
    // The source must be in the listing; being on the disk is not enough.
    Expect(rename("LATE    TXT", "LATER   TXT"), {0x2D, 0xFF});
    EXPECT_TRUE(Drives.Exists(0, "LATE.TXT"));
    Expect(rename("OLD     TXT", "NEW     TXT"), {0x2D, 0x2D});
    EXPECT_FALSE(Drives.Exists(0, "OLD.TXT"));
    EXPECT_EQ(Drives.Read(0, "NEW.TXT"), TBytes({'o', 'l', 'd'}));
    // Rescanned: ".", "..", LATE.TXT, NEW.TXT, TAKEN.TXT.
    Expect(SearchFrame(0, 0x00, 0, "NEW     TXT"), Found(3, "NEW     TXT"));
    // NEW.TXT can be renamed at once because the previous rename refreshed the listing.
    Expect(rename("NEW     TXT", "NOEXT      "), {0x2D, 0x2D});
    EXPECT_TRUE(Drives.Exists(0, "NOEXT")); // a blank extension adds no dot
}

TEST_F(DriveCommandsTest, DeleteTable) {
    Drives.Write(0, "GONE.TXT", "x");
    std::filesystem::create_directory(Drives.Dir[0] / "DIR");
    Rescan();
    // Written after the rescan, so the file exists on the host but is unknown to the drive's
    // listing.
    Drives.Write(0, "LATE.TXT", "late");
    auto del = [&](std::uint8_t drive, const char* name) {
        return TBytes{0x2E, // Delete
                      drive} +
               N(name);
    };
    Expect(del(0, "DIR        "), {0x2E, 0xFF});
    EXPECT_TRUE(std::filesystem::is_directory(Drives.Dir[0] / "DIR"));
    Expect(del(0, "LATE    TXT"), {0x2E, 0xFF});
    EXPECT_TRUE(Drives.Exists(0, "LATE.TXT"));
    Expect(del(0, "NONE    TXT"), {0x2E, 0xFF});
    Expect(del(0, "GONE    TXT"), {0x2E, 0x2E});
    EXPECT_FALSE(Drives.Exists(0, "GONE.TXT"));
    // A repeated delete is refused, not reported as a second success.
    Expect(del(0, "GONE    TXT"), {0x2E, 0xFF});
}

TEST_F(DriveCommandsTest, DeleteRefusesWhatTheHostPathShowsAsADirectory) {
    namespace fs = std::filesystem;
    fs::create_directory(Drives.Dir[0] / "DIR");
    fs::create_symlink("DIR", Drives.Dir[0] / "DIRLINK");
    fs::create_symlink("DIR", Drives.Dir[0] / "LIN?"); // a '?' is copied into the path
    Drives.Write(0, "LINA", "a file that the '?' matches");
    Drives.Write(0, "FILE.TXT", "f");
    fs::create_symlink("FILE.TXT", Drives.Dir[0] / "FLINK.TXT");
    Rescan();
    struct TRow {
        const char* name;
        TBytes reply;
        const char* kept; // the host entry that must stay
    };
    const TRow rows[] = {
        {"DIRLINK    ", {0x2E, 0xFF}, "DIRLINK"},
        {"LIN?       ", {0x2E, 0xFF}, "LIN?"},
        {"FLINK   TXT", {0x2E, 0x2E}, "FILE.TXT"}, // the link goes, its target stays
    };
    // In each row the named host entry must survive, whether the reply is a refusal or a success.
    // A link to a directory is refused like the directory itself, while a link to a file is
    // removed as a link.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        Expect(TBytes{0x2E, 0x00} + N(row.name), row.reply);
        EXPECT_TRUE(Drives.Exists(0, row.kept));
    }
    // Had the '?' in "LIN?" been taken as a wildcard, this file would have been a match for the
    // delete.
    EXPECT_TRUE(Drives.Exists(0, "LINA"));
    EXPECT_FALSE(Drives.Exists(0, "FLINK.TXT"));
    EXPECT_TRUE(fs::is_directory(Drives.Dir[0] / "DIR"));
}

TEST_F(DriveCommandsTest, DeleteOnOneDriveIsSeenOnAnotherMappingTheSameDirectory) {
    Drives.Write(0, "SHARED.TXT", "s");
    // B: now maps the directory of A:, so both listings hold the same file, at index 2 after "."
    // and "..".
    SetDriveDirectory(Drives.Set[1], Drives.Dir[0].c_str());
    Rescan();
    Expect(SearchFrame(1, 0x00, 0, "SHARED  TXT"), Found(2, "SHARED  TXT"));
    Expect(TBytes{0x2E, 0x00} + N("SHARED  TXT"), {0x2E, 0x2E});
    // No Rescan is called in between: the delete through A: must itself have brought the listing
    // of B: up to date.
    Expect(SearchFrame(1, 0x00, 0, "SHARED  TXT"), {0x2C, 0x02});
}

TEST_F(DriveCommandsTest, DiskFreeIsTheUsersSpaceClamped) {
    for (std::uint8_t drive = 0; drive < 3; ++drive) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(Drives.Dir[drive].c_str(), &vfs), 0);
        // f_bavail counts the blocks open to unprivileged users, unlike f_bfree, and is in units
        // of f_frsize. The product is formed in 64 bits so that a large disk does not overflow it.
        const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
        // The reply has three bytes for the space, low byte first: 5000000 (0x4C4B40) would be
        // sent as 40 4B 4C, and anything above 0xFFFFFF as FF FF FF.
        const std::uint32_t sent = free > 0xFFFFFF ? 0xFFFFFF : static_cast<std::uint32_t>(free);
        Expect({0x2F, // DiskFree
                drive},
               {0x2F, 0x2F, static_cast<std::uint8_t>(sent), static_cast<std::uint8_t>(sent >> 8),
                static_cast<std::uint8_t>(sent >> 16)});
    }
}

TEST_F(DriveCommandsTest, InitializeTable) {
    std::filesystem::create_directory(Drives.Dir[0] / "SUB");
    std::filesystem::create_directory(Drives.Dir[2] / "CSUB");
    struct TRow {
        const char* what;
        std::uint8_t drive;
        TBytes text; // with its terminator
        std::filesystem::path after;
        std::size_t leftOnLine;
        const char* extraLine; // printed by the drive change, or nullptr
    };
    const std::string missing = (Drives.Root / "missing").string();
    // The order matters. Drive B: enters CSUB of C: in the fourth row, goes up with ".." in the
    // fifth, and must still be there after the unknown path in the last. In ".. X" the blank ends
    // the text and is consumed, which leaves 'X' and 0x0D on the line, hence the 2.
    const TRow rows[] = {
        {"empty text", 0, {0x0D}, Drives.Dir[0], 0, nullptr},
        {"relative SUB", 0, {'S', 'U', 'B', 0x0D}, Drives.Dir[0] / "SUB", 0, nullptr},
        {"drive B:", 0, {'B', ':', 0x00}, Drives.Dir[1], 0, nullptr},
        {"C:CSUB ended by 0xFF",
         1,
         {'C', ':', 'C', 'S', 'U', 'B', 0xFF},
         Drives.Dir[2] / "CSUB",
         0,
         nullptr},
        {"blank ends the text", 1, {'.', '.', ' ', 'X', 0x0D}, Drives.Dir[2], 2, nullptr},
        {"'!' ends the text", 2, {'C', 'S', 'U', 'B', '!'}, Drives.Dir[2] / "CSUB", 0, nullptr},
        {"no such directory", 1, TBytes(missing.begin(), missing.end()) + TBytes{0x0D},
         Drives.Dir[2], 0, " [ Unknown path ] '"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Owner.ClearTexts();
        Line.Feed(TBytes{0x3F, // Command Initialize
                         row.drive} +
                  row.text);
        testing::internal::CaptureStdout();
        Service.CommCommReceive(nullptr, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // The reply is the same for an unknown path: the pocket side is not told, and only the
        // printed line shows the failure.
        EXPECT_EQ(Hex(Line.Take()), Hex({0x3F, 0x3F}));
        EXPECT_EQ(Line.Pending(), row.leftOnLine);
        // Left-over bytes are drained, or the next row's frame would start with them.
        while (Line.Pending() > 0)
            Service.ReceiveByte();
        EXPECT_STREQ(GetPath(Drives.Set[row.drive]), row.after.c_str());
        // ClearTexts emptied the record before the frame, so exactly one entry proves that the
        // directory is shown once per Initialize, even when it did not change. The ASSERT also
        // guards the index 0 below.
        ASSERT_EQ(Owner.Directory.size(), 1u);
        EXPECT_EQ(Owner.Directory[0].second, row.after.string());
        std::string lines = "\n";
        if (row.extraLine != nullptr)
            lines += row.extraLine + missing + "'\n";
        for (int d = 0; d < 3; ++d)
            lines +=
                std::string(" ") + static_cast<char>('A' + d) + "|" + GetPath(Drives.Set[d]) + "\n";
        EXPECT_EQ(out, lines);
    }
}

TEST_F(DriveCommandsTest, InitializeKeepsAConfinedDriveInItsTree) {
    std::filesystem::create_directory(Drives.Dir[0] / "SUB");
    Drives.Set.options.confined = true;
    struct TRow {
        std::string text;
        std::filesystem::path after;
        std::string line; // before the drive list
    };
    // The same ".." is refused at the drive's own directory but accepted from SUB, since it then
    // stays inside the tree. The rows therefore have to run in this order. A bare "C:" is reported
    // as 'C:.', and is refused because it leads to another drive's directory.
    const TRow rows[] = {
        {"..", Drives.Dir[0], " [ Unknown path ] '..'\n"},
        {"C:", Drives.Dir[0], " [ Unknown path ] 'C:.'\n"},
        {"SUB", Drives.Dir[0] / "SUB", ""},
        {"/etc", Drives.Dir[0] / "SUB", " [ Unknown path ] '/etc'\n"},
        {"..", Drives.Dir[0], ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        Owner.ClearTexts();
        Line.Feed(TBytes{0x3F, 0x00} + TBytes(row.text.begin(), row.text.end()) + TBytes{0x0D});
        testing::internal::CaptureStdout();
        Service.CommCommReceive(nullptr, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Hex(Line.Take()), Hex({0x3F, 0x3F}));
        EXPECT_STREQ(GetPath(Drives.Set[0]), row.after.c_str());
        EXPECT_TRUE(Owner.ShowedDirectory(0, row.after.string()));
        EXPECT_EQ(out.substr(0, 1 + row.line.size()), "\n" + row.line);
        // For rows with an empty line, the prefix check above sees only the newline; this one
        // makes sure that no refusal was printed anywhere in the output.
        EXPECT_EQ(out.find("[ Unknown path ]") != std::string::npos, !row.line.empty()) << out;
    }
}

TEST_F(DriveCommandsTest, InitializeRescansAndStopsAfter127Bytes) {
    Drives.Write(0, "LATE.TXT", "late");
    Expect({0x3F, 0x00, 0x20}, {0x3F, 0x3F}); // a blank alone is an empty text
    // LATE.TXT was written without a Rescan, so finding it shows that an Initialize that changes
    // no directory still refreshes the listing.
    Expect(SearchFrame(0, 0x00, 0, "LATE    TXT"), Found(2, "LATE    TXT"));
    // 127 text bytes end the text with no terminator; the next byte is a new frame.
    Line.Feed(TBytes{0x3F, 0x00} + TBytes(127, 'x') + TBytes{0x2F, 0x00});
    testing::internal::CaptureStdout();
    Service.CommCommReceive(nullptr, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Hex(Line.Take()), Hex({0x3F, 0x3F}));
    // The two bytes are the untouched 0x2F frame. Had the text run past 127 bytes, they would have
    // been swallowed as part of it.
    EXPECT_EQ(Line.Pending(), 2u);
    EXPECT_STREQ(GetPath(Drives.Set[0]), Drives.Dir[0].c_str());
}

// Names that would reach outside the drive's directory get no host path.
TEST_F(DriveCommandsTest, NamesLeavingTheDriveAreRefused) {
    Drives.Write(0, "P.TXT", "plain");
    std::filesystem::create_directory(Drives.Dir[0] / "sub");
    Drives.Write(0, "sub/IN.TXT", "inner");
    // The file sits beside the drive's directory, under a name short enough that "../vict" fits
    // the eight-character field.
    const auto victim = Drives.Root / "vict";
    {
        std::FILE* f = std::fopen(victim.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    Rescan();
    struct TRow {
        const char* what;
        TBytes request;
        TBytes reply;
    };
    // Create and Open carry a slot before the drive number, the other commands do not. The rows
    // put a separator in the name and in the extension, and use "." and ".." as whole names.
    // sub/IN.TXT really exists, so a Create that got through would show in its contents.
    const TRow rows[] = {
        {"Create ../vict", TBytes{0x20, 0x00, 0x00, 0x20} + N("../vict    "), {0x20, 0xFF}},
        {"Create sub/IN.TXT", TBytes{0x20, 0x01, 0x00, 0x20} + N("sub/IN  TXT"), {0x20, 0xFF}},
        {"Create in extension", TBytes{0x20, 0x01, 0x00, 0x20} + N("X       /X "), {0x20, 0xFF}},
        {"Create ..", TBytes{0x20, 0x01, 0x00, 0x20} + N("..         "), {0x20, 0xFF}},
        {"Create .", TBytes{0x20, 0x01, 0x00, 0x20} + N(".          "), {0x20, 0xFF}},
        {"Open ..", TBytes{0x21, 0x01, 0x00, 0x01} + N("..         "), {0x21, 0xFF}},
        {"Open .", TBytes{0x21, 0x01, 0x00, 0x01} + N(".          "), {0x21, 0xFF}},
        {"Rename onto ../vict",
         TBytes{0x2D, 0x00} + N("P       TXT") + N("../vict    "),
         {0x2D, 0xFF}},
        {"Rename .. away", TBytes{0x2D, 0x00} + N("..         ") + N("UP         "), {0x2D, 0xFF}},
        {"Delete ..", TBytes{0x2E, 0x00} + N("..         "), {0x2E, 0xFF}},
        {"Attribute rescan of ..", TBytes{0x2B, 0x00, 0x01} + N("..         "), {0x2B, 0xFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Expect(row.request, row.reply);
    }
    std::FILE* f = std::fopen(victim.c_str(), "r");
    // The zeroed buffer terminates the four bytes read, as the string comparison needs.
    char buf[8] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(Drives.Read(0, "sub/IN.TXT"), TBytes({'i', 'n', 'n', 'e', 'r'}));
    EXPECT_EQ(Drives.Read(0, "P.TXT"), TBytes({'p', 'l', 'a', 'i', 'n'}));
    EXPECT_FALSE(Drives.Exists(0, "UP"));
    // The entry beside the drive's directory is still there, so neither the rename nor the delete
    // of ".." touched the parent.
    EXPECT_TRUE(std::filesystem::exists(Drives.Root / "b"));
}

} // namespace
} // namespace qevw::test
