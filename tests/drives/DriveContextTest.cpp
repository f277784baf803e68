/*
 * Tests a set of drives against real directories: changing a drive's directory, scanning it into
 * the cache of packed 11-byte names, and parsing the options that limit a scan. A test usually
 * builds a temporary tree, points a drive at it with SetPath or SetDriveDirectory, calls
 * RescanDrive, and then reads count and cache. The order matters, since a changed path, mask or
 * file limit shows in the cache only after the next rescan. Functions that report on standard
 * output run between CaptureStdout and GetCapturedStdout, so their exact text, or their silence,
 * is part of what is checked. The drives and options come from the fixture's Set, which is new for
 * each test.
 */
#include "drives/DriveContext.h"
#include "drives/PackedName.h"

#include "tests/drives/DriveFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Creates the file or replaces its content. Binary mode writes the bytes unchanged, so a size
// checked later equals the length of the text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The explicit length keeps the padding blanks and leaves out the terminator, so expected values
// must be written with all 11 bytes, as in "ro         ".
std::string Packed(const DirEntry& entry) {
    return std::string(entry.Name(), PackedNameLength);
}

// Reads the first count entries and nothing else, so the drive must still have its cache whenever
// count is above zero.
std::vector<std::string> CachedNames(const DriveContext* context) {
    std::vector<std::string> names;
    for (int i = 0; i < context->count; ++i)
        names.push_back(Packed(context->cache[static_cast<std::size_t>(i)]));
    return names;
}

TEST_F(TDrivesTest, ASetHoldsDrivesABCInItsTable) {
    for (int i = 0; i < DriveCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(Set[i], nullptr);
        EXPECT_EQ(Set[i]->driveIndex, i);
        EXPECT_EQ(GetAllocFailed(Set[i]), 0);
        EXPECT_NE(Set[i]->cache, nullptr);
    }
}

// Two sets are two sets of drives: their own A:, B:, C:, options and directories, and a
// directory text "B:" names the B: of the drive's own set.
TEST_F(TDrivesTest, EachSetHasItsOwnDrivesAndOptions) {
    TTempDir temp;
    // Resolved first, because SetDriveDirectory stores canonical paths and the comparison below is
    // byte for byte.
    const std::string dir = Canonical(temp.Path());
    // Remembers the addresses, so the end of the test can show that creating and destroying
    // another set did not replace these drives.
    DriveContext* const before[DriveCount] = {Set[0], Set[1], Set[2]};
    SetPath(Set[1], "/");
    {
        // The inner scope destroys this set before the final checks, which therefore also cover
        // what its destruction might do to Set.
        TDriveSet other;
        for (int i = 0; i < DriveCount; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(other[i], nullptr);
            EXPECT_NE(other[i], Set[i]);
            EXPECT_EQ(other[i]->driveIndex, i);
            EXPECT_EQ(other[i]->set, &other);
            EXPECT_STREQ(GetPath(other[i]), "");
            EXPECT_EQ(other[i]->count, 0);
            EXPECT_EQ(GetAllocFailed(other[i]), 0);
        }
        // An index just outside the table, on either side, yields null and not a neighbouring
        // drive.
        EXPECT_EQ(other[-1], nullptr);
        EXPECT_EQ(other[DriveCount], nullptr);
        SetPath(other[1], dir);
        // The two B: drives now hold different directories, dir here and "/" in Set, so the
        // resulting path shows which set's table was searched. The lower-case "b:" below makes the
        // same check from the other side.
        SetDriveDirectory(other[0], "B:");
        EXPECT_EQ(GetPath(other[0]), dir);
        SetDriveDirectory(Set[0], "b:");
        EXPECT_STREQ(GetPath(Set[0]), "/");
        // Both values differ from those expected of Set at the end, so options shared between sets
        // would be noticed.
        other.options.ignoreCase = 1;
        other.options.maxFiles = 1;
    }
    for (int i = 0; i < DriveCount; ++i)
        EXPECT_EQ(Set[i], before[i]);
    EXPECT_STREQ(GetPath(Set[1]), "/");
    EXPECT_EQ(Set.options.ignoreCase, 0);
    EXPECT_EQ(Set.options.maxFiles, CacheCapacity);
}

// One host name and the 11 bytes it must pack to. No aliases are involved, because FillDirEntry is
// called directly.
struct TFillRow {
    const char* host;
    const char* packed;
};

class FillDirEntryTest : public testing::TestWithParam<TFillRow> {};

TEST_P(FillDirEntryTest, PacksHostNamesByteForByte) {
    DirEntry entry;
    std::memset(&entry, 'Z', sizeof entry); // every position must be written
    // After the name come attribute, time, date and size. Their high bits are set, so a field that
    // is narrowed or sign-extended on the way gives a different number.
    const host::THostDirEntry host{GetParam().host, 0x1234, 0xBF7D, 0xFF9F, 0xFFFFFFFE};
    FillDirEntry(&entry, &host);
    EXPECT_EQ(Packed(entry), GetParam().packed);
    EXPECT_EQ(entry.name[PackedNameLength], '\0');
    // The stored field keeps the whole value, while Attribute() returns its low byte: 0x1234 is
    // read as 0x34.
    EXPECT_EQ(entry.attribute, 0x1234u);
    EXPECT_EQ(entry.Attribute(), 0x34);
    EXPECT_EQ(entry.Time(), 0xBF7Du);
    EXPECT_EQ(entry.Date(), 0xFF9Fu);
    EXPECT_EQ(entry.Size(), -2); // the low 32 bits as they are
}

INSTANTIATE_TEST_SUITE_P(
    Names, FillDirEntryTest,
    testing::Values(TFillRow{"README.TXT", "README  TXT"}, TFillRow{"readme.txt", "readme  txt"},
                    TFillRow{"MAKEFILE", "MAKEFILE   "},
                    TFillRow{"A.B.C", "A       C  "},          // every dot restarts
                    TFillRow{"ABCDEFGHIJ.TXT", "ABCDEFGHTXT"}, // 9th, 10th overwritten
                    TFillRow{"ABCDEFGHIJKLM", "ABCDEFGHIJK"},  // 13 without a dot
                    TFillRow{"A.TOOLONG", "A       TOO"}, TFillRow{"x.", "x          "},
                    TFillRow{".profile", ".profile   "}, TFillRow{".", ".          "},
                    TFillRow{"..", "..         "}, TFillRow{".verylongname", ".verylongna"},
                    TFillRow{"a b.c", "a b     c  "},                       // blanks kept
                    TFillRow{"\xE3\x81\x82.txt", "\xE3\x81\x82     txt"})); // bytes as they are

// One directory change on drive A:. The "=" marks stand for paths known only at run time, because
// they lie below the temporary directory.
struct TDirectoryRow {
    std::string base; // the drive's path before the change; "=" for A's own directory
    std::string text;
    std::string path; // afterwards; "=" for unchanged
    std::string line; // on standard output
};

// Gives each drive a directory of its own in one temporary tree: A: is at /a, B: at /b and C: at
// /c below T. Only A: is moved by the tests, so B: and C: serve as targets for texts with a drive
// letter and as witnesses that nothing else moved.
class SetDriveDirectoryTest : public TDrivesTest {
protected:
    void SetUp() override {
        // The base class prepares Set, so it has to run before the drives are used here.
        TDrivesTest::SetUp();
        T = Canonical(Temp.Path());
        // mkdir creates one level at a time, so each parent is listed before its child.
        for (const char* dir : {"/a", "/a/sub", "/b", "/b/inner", "/c"})
            mkdir((T + dir).c_str(), 0755);
        WriteText(T + "/a/file", "");
        // A relative link target is resolved from the directory holding the link, so this one
        // leads to /a/sub below T.
        symlink("sub", (T + "/a/link").c_str());
        // A directory whose canonical path does not fit in 127 bytes.
        Deep = std::string(55, 'p') + "/" + std::string(55, 'q');
        mkdir((T + "/a/" + std::string(55, 'p')).c_str(), 0755);
        mkdir((T + "/a/" + Deep).c_str(), 0755);
        SetPath(Drive(0), T + "/a");
        SetPath(Drive(1), T + "/b");
        SetPath(Drive(2), T + "/c");
    }

    TTempDir Temp;
    // The canonical root of the tree, without a trailing slash, so expected paths are formed by
    // appending "/a" and the like.
    std::string T;
    std::string Deep;
};

TEST_F(SetDriveDirectoryTest, TextsAgainstTheDrivesOwnDirectory) {
    // The row with Deep means something only if the full path really is too long, which depends on
    // where the temporary directory lies.
    ASSERT_GT((T + "/a/" + Deep).size(), 127u);
    const std::string unknown = " [ Unknown path ] '";
    // Repeated slashes count as one, so this is "./sub" stretched to 1 + 123 + 3 = 127 bytes. One
    // more slash gives 128, which is refused, and the message then shows only the first 127 bytes.
    const std::string at127 = "." + std::string(123, '/') + "sub"; // exactly 127 bytes
    const std::string at128 = "." + std::string(124, '/') + "sub";
    const TDirectoryRow rows[] = {
        {"=", "sub", T + "/a/sub", ""},
        {"=", "sub/..", T + "/a", ""},
        {"=", "link", T + "/a/sub", ""}, // symbolic link resolved
        {"=", T + "/b/inner", T + "/b/inner", ""},
        {"=", "/", "/", ""},
        {"=", "B:", T + "/b", ""},
        {"=", "b:", T + "/b", ""},
        {"=", "B:inner", T + "/b/inner", ""},
        {"=", "b:inner", T + "/b/inner", ""},
        {"=", "c:", T + "/c", ""},
        {"=", "C:../a/sub", T + "/a/sub", ""},
        {"=", "A:sub", T + "/a/sub", ""},
        {"=", "a:", T + "/a", ""},
        {"=", "D:", "=", unknown + "D:.'\n"},
        {"=", "d:sub", "=", unknown + "d:sub'\n"},
        {"=", "Z:", "=", unknown + "Z:.'\n"},
        {"=", "missing", "=", unknown + "missing'\n"},
        {"=", "file", "=", unknown + "file'\n"},
        {"=", "", "=", unknown + "'\n"},
        {"=", at127, T + "/a/sub", ""},
        {"=", at128, "=", unknown + at128.substr(0, 127) + "'\n"},
        {"=", std::string(200, 'x'), "=", unknown + std::string(127, 'x') + "'\n"},
        {"=", Deep, "=", ""}, // a directory, but too long a path: kept silently
        // The drive's own directory vanished: relative texts find nothing, absolute work.
        {T + "/gone", "sub", "=", unknown + "sub'\n"},
        {T + "/gone", T + "/c", T + "/c", ""},
        // No directory yet: never the process's working directory.
        {"", ".", "=", unknown + ".'\n"},
        {"", T + "/b", T + "/b", ""},
    };
    // The working directory is compared before and after all rows, because it belongs to the whole
    // process and a directory change on a drive must not move it.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const TDirectoryRow& row : rows) {
        SCOPED_TRACE("'" + row.base + "' + '" + row.text + "'");
        const std::string base = row.base == "=" ? T + "/a" : row.base;
        // Restores the starting directory for each row, so no row depends on the result of the one
        // before. SetPath copies the text without looking it up, which is how a missing or empty
        // directory can be set.
        SetPath(Drive(0), base);
        CaptureStdout();
        SetDriveDirectory(Drive(0), row.text.c_str());
        EXPECT_EQ(GetCapturedStdout(), row.line);
        EXPECT_EQ(GetPath(Drive(0)), row.path == "=" ? base : row.path);
        EXPECT_EQ(GetPath(Drive(1)), T + "/b");
        EXPECT_EQ(GetPath(Drive(2)), T + "/c");
    }
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, cwd);
}

TEST_F(SetDriveDirectoryTest, AConfinedMoveStaysInTheTreeTheWindowGave) {
    // With the tree at /a, a plain comparison of leading characters would accept /ab as inside it.
    // The "../ab" row expects a refusal, so the match has to end at a path separator.
    mkdir((T + "/ab").c_str(), 0755); // shares the tree's name as a prefix
    // The link's own name lies inside /a but it resolves to /b, so checking the text before
    // resolving links would let it through.
    symlink("../b", (T + "/a/out").c_str());
    const std::string unknown = " [ Unknown path ] '";
    struct TRow {
        std::string tree; // given by SetDriveDirectory
        std::string base; // the drive's path before the move
        bool confined;
        std::string text;
        std::string path; // afterwards; "=" for unchanged
        std::string line;
    };
    const std::string a = T + "/a";
    const TRow rows[] = {
        {a, a, true, "sub", a + "/sub", ""},
        {a, a, true, "link", a + "/sub", ""}, // a link that stays inside
        {a, a + "/sub", true, "..", a, ""},   // the tree itself
        {a, a, true, a, a, ""},
        {a, a, true, "..", "=", unknown + "..'\n"},
        {a, a, true, "../ab", "=", unknown + "../ab'\n"},
        {a, a, true, "out", "=", unknown + "out'\n"}, // the canonical result decides
        {a, a, true, "B:", "=", unknown + "B:.'\n"},
        {a, a, true, "/", "=", unknown + "/'\n"},
        {a, a, true, "/etc", "=", unknown + "/etc'\n"},
        {a, a, true, "missing", "=", unknown + "missing'\n"},
        {a, a, false, "..", T, ""},
        {a, a, false, "B:inner", T + "/b/inner", ""},
        {"/", "/", true, a + "/sub", a + "/sub", ""}, // the root holds everything
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE("tree '" + row.tree + "', '" + row.base + "' + '" + row.text + "'" +
                     (row.confined ? " confined" : ""));
        CaptureStdout();
        // Sets both the tree and the path. SetPath then changes the path alone, which lets a row
        // start below the top of its tree, such as at /a/sub with the tree at /a.
        SetDriveDirectory(Drive(0), row.tree.c_str());
        EXPECT_EQ(GetCapturedStdout(), "");
        SetPath(Drive(0), row.base);
        Set.options.confined = row.confined;
        CaptureStdout();
        const bool taken = MoveDriveDirectory(Drive(0), row.text.c_str());
        EXPECT_EQ(GetCapturedStdout(), row.line);
        EXPECT_EQ(taken, row.line.empty()) << "refused exactly when the line says so";
        EXPECT_EQ(GetPath(Drive(0)), row.path == "=" ? row.base : row.path);
        EXPECT_STREQ(Drive(0)->tree, row.tree.c_str()) << "a move keeps the tree";
    }
}

// SetDriveDirectory may go anywhere even when confined is set, and the tree follows it;
// MoveDriveDirectory is held to that tree. Here the tree ends at /b, so "inner" is taken, while
// "../../a" from /b/inner leads to /a and is refused.
TEST_F(SetDriveDirectoryTest, TheWindowsChangeSetsTheTreeWhateverItsOutcome) {
    Set.options.confined = true;
    CaptureStdout();
    SetDriveDirectory(Drive(0), "/"); // anywhere, as the window may choose
    SetDriveDirectory(Drive(0), (T + "/b").c_str());
    SetDriveDirectory(Drive(0), "missing"); // refused: the tree is where the drive stayed
    MoveDriveDirectory(Drive(0), "inner");
    MoveDriveDirectory(Drive(0), "../../a");
    EXPECT_EQ(GetCapturedStdout(), " [ Unknown path ] 'missing'\n [ Unknown path ] '../../a'\n");
    EXPECT_EQ(GetPath(Drive(0)), T + "/b/inner");
    EXPECT_STREQ(Drive(0)->tree, (T + "/b").c_str());
}

TEST_F(SetDriveDirectoryTest, UnknownPathLeavesTheCacheAsItWas) {
    WriteText(T + "/a/x", "");
    // Fills the cache first, so the comparison is between real listings and not two empty ones.
    RescanDrive(Drive(0));
    const std::vector<std::string> before = CachedNames(Drive(0));
    CaptureStdout();
    SetDriveDirectory(Drive(0), "missing");
    GetCapturedStdout();
    EXPECT_EQ(CachedNames(Drive(0)), before);
}

// Every kind of entry as the default mask caches it.
TEST_F(TDrivesTest, RescanCachesTheListingPacked) {
    // Cached times are local times, so a fixed zone is needed for the expected hour and date.
    // tzset makes the C library read the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
    TTempDir temp;
    WriteText(temp / "README.TXT", "12345");
    WriteText(temp / "readme.txt", "");
    WriteText(temp / ".profile", "");
    WriteText(temp / "ro", "");
    chmod((temp / "ro").c_str(), 0444);
    mkdir((temp / "sub").c_str(), 0755);
    // The two pipes differ only in the leading dot. "p" is missing from the expected list, while
    // ".f" is cached with 0x06, the system and hidden bits together.
    mkfifo((temp / "p").c_str(), 0644);
    mkfifo((temp / ".f").c_str(), 0644);
    // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time that the cached entry reports.
    const timespec times[2] = {{0, UTIME_OMIT}, {1709214331, 0}}; // 2024-02-29 13:45:31
    ASSERT_EQ(utimensat(AT_FDCWD, (temp / "README.TXT").c_str(), times, 0), 0);
    SetPath(Drive(1), Canonical(temp.Path()));
    Drive(1)->count = 99; // a rescan starts from nothing
    RescanDrive(Drive(1));

    const std::vector<std::pair<std::string, int>> expected{
        {".          ", 0x10}, {"..         ", 0x10}, {".f         ", 0x06}, {".profile   ", 0x22},
        {"README  TXT", 0x20}, {"readme  txt", 0x20}, {"ro         ", 0x21}, {"sub        ", 0x10}};
    std::vector<std::pair<std::string, int>> cached;
    for (int i = 0; i < Drive(1)->count; ++i) {
        const DirEntry& entry = Drive(1)->cache[static_cast<std::size_t>(i)];
        cached.emplace_back(Packed(entry), entry.Attribute());
    }
    EXPECT_EQ(cached, expected);
    // Index 4 follows from byte order: the four names starting with a dot come first, and
    // upper-case README.TXT sorts before readme.txt.
    const DirEntry& readme = Drive(1)->cache[4];
    EXPECT_EQ(readme.Size(), 5);
    // Packed DOS time counts seconds in steps of two, so 31 is stored as 15. The date below counts
    // years from 1980, so 2024 becomes 44.
    EXPECT_EQ(readme.Time(), (13u << 11) | (45u << 5) | 15u);
    EXPECT_EQ(readme.Date(), (44u << 9) | (2u << 5) | 29u);
}

// The mask is not a plain bit test. With 0x12 the ordinary file is still listed, although its
// attribute 0x20 shares no bit with the mask; 0x21 drops hidden entries and directories, and 0x08
// lists nothing.
TEST_F(TDrivesTest, RescanFiltersByFindAttribute) {
    TTempDir temp;
    WriteText(temp / "f", "");
    WriteText(temp / ".h", "");
    mkdir((temp / "d").c_str(), 0755);
    SetPath(Drive(0), Canonical(temp.Path()));
    struct TRow {
        std::uint32_t mask;
        std::vector<std::string> names;
    };
    for (const TRow& row :
         {TRow{0x33, {".          ", "..         ", ".h         ", "d          ", "f          "}},
          TRow{0x21, {"f          "}},
          TRow{0x12, {".          ", "..         ", ".h         ", "d          ", "f          "}},
          TRow{0x08, {}}}) {
        SCOPED_TRACE(row.mask);
        Set.options.findAttribute = row.mask;
        RescanDrive(Drive(0));
        EXPECT_EQ(CachedNames(Drive(0)), row.names);
    }
}

// The limit counts "." and ".." too. With 256, 254 places remain for files, so the last is f253;
// with 1, only "." is stored.
TEST_F(TDrivesTest, RescanStoresAtMostMaxFilesInListingOrder) {
    TTempDir temp;
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        WriteText(temp / name, "");
    }
    SetPath(Drive(2), Canonical(temp.Path()));
    struct TRow {
        const char* maxFiles;
        int count;
        const char* last;
    };
    // ".", ".." and then f000... in order.
    for (const TRow& row : {TRow{"256", 256, "f253       "}, TRow{"3", 3, "f000       "},
                            TRow{"1", 1, ".          "}}) {
        SCOPED_TRACE(row.maxFiles);
        // SetMaxFiles prints a line for each value; capturing it here only keeps it out of the
        // test output.
        CaptureStdout();
        SetMaxFiles(Set.options, row.maxFiles);
        GetCapturedStdout();
        RescanDrive(Drive(2));
        // Stops the test on a wrong count, because the next line uses the count to choose a cache
        // index.
        ASSERT_EQ(Drive(2)->count, row.count);
        EXPECT_EQ(Packed(Drive(2)->cache[static_cast<std::size_t>(row.count - 1)]), row.last);
    }
}

TEST_F(TDrivesTest, NothingToListLeavesCountZeroSilently) {
    TTempDir temp;
    mkdir((temp / "empty").c_str(), 0755);
    mkdir((temp / "gone").c_str(), 0755);
    const std::string empty = Canonical(temp / "empty");
    // The path must be resolved while the directory exists, since Canonical returns an empty
    // string for a missing one. Only then is it removed.
    const std::string gone = Canonical(temp / "gone");
    rmdir(gone.c_str());
    struct TRow {
        std::string path;
        std::uint32_t mask;
    };
    // The empty directory needs mask 0x21, which shuts out directories; otherwise "." and ".."
    // would be listed. The other two rows use the wider 0x33, so their zero comes from the path
    // and not from the mask.
    for (const TRow& row : {TRow{empty, 0x21}, TRow{gone, 0x33}, TRow{"", 0x33}}) {
        SCOPED_TRACE(row.path);
        SetPath(Drive(0), row.path);
        Set.options.findAttribute = row.mask;
        // A leftover count shows that the rescan resets it even when there is nothing to read.
        Drive(0)->count = 7;
        CaptureStdout();
        RescanDrive(Drive(0));
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(Drive(0)->count, 0);
    }
}

TEST_F(TDrivesTest, RescanAllDrivesRebuildsEachDrive) {
    TTempDir temp;
    const char* names[DriveCount] = {"A", "BB", "CCC"};
    for (int i = 0; i < DriveCount; ++i) {
        const std::string dir = temp / names[i];
        mkdir(dir.c_str(), 0755);
        WriteText(dir + "/" + names[i], "");
        SetPath(Drive(i), Canonical(dir));
    }
    // Leaves out "." and "..", so each drive should cache exactly the one file named after it.
    Set.options.findAttribute = 0x21;
    RescanAllDrives(Set);
    for (int i = 0; i < DriveCount; ++i) {
        SCOPED_TRACE(i);
        std::string packed(names[i]);
        // Padding with blanks equals packing here, because the names have no dot and at most three
        // characters.
        packed.resize(PackedNameLength, ' ');
        EXPECT_EQ(CachedNames(Drive(i)), std::vector<std::string>{packed});
    }
}

// A drive without its cache neither stores nor reads entries.
TEST_F(TDrivesTest, DriveWithoutCacheStoresAndFindsNothing) {
    TTempDir temp;
    WriteText(temp / "FILE", "");
    // The first pass keeps the cache memory and sets only the failure flag; the second also
    // releases the memory. Both must behave alike, so the flag alone is enough to stop all use of
    // the cache.
    for (const bool cacheKept : {true, false}) {
        SCOPED_TRACE(cacheKept);
        DriveContext context(Set, DriveCount); // outside the set's table
        SetPath(&context, Canonical(temp.Path()));
        AddEntry(&context, "FILE       ");
        // A copy of the first entry, taken before the rescan, to prove that the kept memory was
        // not written to.
        const DirEntry probe = context.cache[0];
        context.allocFailed = 1;
        if (!cacheKept)
            context.cache.reset();
        RescanDrive(&context);
        EXPECT_EQ(context.count, 0);
        if (cacheKept) {
            EXPECT_EQ(std::memcmp(&context.cache[0], &probe, sizeof probe), 0);
        }
        // With count at zero the searches would find nothing anyway. A count of 1 makes them
        // depend on the failure check, and in the second pass there is no memory to read.
        context.count = 1; // as though entries were there
        EXPECT_EQ(FindForward(&context, 0, "???????????", 0), -1);
        EXPECT_EQ(FindBackward(&context, 0, "???????????", 0), -1);
        EXPECT_EQ(BuildHostPath(&context, "FILE       ", true), nullptr);
        EXPECT_EQ(GetAllocFailed(&context), 1);
    }
}

TEST_F(TDrivesTest, RootListsNoDotsAndDoesNotDoubleTheSeparator) {
    CaptureStdout();
    SetDriveDirectory(Drive(0), "/");
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_STREQ(GetPath(Drive(0)), "/");
    RescanDrive(Drive(0));
    ASSERT_GT(Drive(0)->count, 0);
    EXPECT_EQ(FindForward(Drive(0), 0, ".          ", 0), -1);
    EXPECT_EQ(FindForward(Drive(0), 0, "..         ", 0), -1);
    // Relies on the host having a /tmp that falls within the cached part of the root listing.
    EXPECT_GE(FindForward(Drive(0), 0, "tmp        ", 0), 0);
    // The drive's path already ends in a slash, so a separator added regardless would give
    // "//tmp". The second call passes false, which allows a name that is not in the cache.
    EXPECT_STREQ(BuildHostPath(Drive(0), "tmp        ", true), "/tmp");
    EXPECT_STREQ(BuildHostPath(Drive(0), "A       B  ", false), "/A.B");
}

// Shared by both option tests: the text given, the value stored afterwards and the exact line
// printed.
struct TSettingRow {
    const char* text;
    std::int32_t value; // stored afterwards
    const char* line;
};

// Parsing skips a leading blank and stops at the first character that is not a digit, so " 12x"
// gives 12 and "abc" gives 0. A refused value is printed as the parsed number, not as the text,
// and leaves the option unchanged.
TEST_F(TDrivesTest, SetMaxFilesTakesOneTo256) {
    const TSettingRow rows[] = {
        {"0", 100, " [ Unknown Max File ] 0\n"},   {"257", 100, " [ Unknown Max File ] 257\n"},
        {"-5", 100, " [ Unknown Max File ] -5\n"}, {"abc", 100, " [ Unknown Max File ] 0\n"},
        {"256", 256, " Max File = 256\n"},         {"1", 1, " Max File = 1\n"},
        {" 12x", 12, " Max File = 12\n"},          {"+7", 7, " Max File = 7\n"},
    };
    for (const TSettingRow& row : rows) {
        SCOPED_TRACE(row.text);
        // No row asks for 100, so finding it afterwards means that the value was refused.
        Set.options.maxFiles = 100;
        CaptureStdout();
        SetMaxFiles(Set.options, row.text);
        EXPECT_EQ(GetCapturedStdout(), row.line);
        EXPECT_EQ(Set.options.maxFiles, row.value);
    }
}

// The text is read as hexadecimal, with or without 0x, and cut to its low byte: "1ff" is 0x1FF and
// is stored as 0xFF. Text without hexadecimal digits is not refused but stores 0.
TEST_F(TDrivesTest, SetFindAttributeStoresTheLowByte) {
    const TSettingRow rows[] = {
        {"1ff", 0xFF, " Find attribute = FF\n"},  {"21", 0x21, " Find attribute = 21\n"},
        {"0x10", 0x10, " Find attribute = 10\n"}, {" a", 0x0A, " Find attribute = 0A\n"},
        {"zz", 0x00, " Find attribute = 00\n"}, // no hexadecimal digits
    };
    for (const TSettingRow& row : rows) {
        SCOPED_TRACE(row.text);
        // Starts from a nonzero mask, so the "zz" row shows that zero was really written.
        Set.options.findAttribute = 0x33;
        CaptureStdout();
        SetFindAttribute(Set.options, row.text);
        EXPECT_EQ(GetCapturedStdout(), row.line);
        EXPECT_EQ(Set.options.findAttribute, static_cast<std::uint32_t>(row.value));
    }
}

} // namespace
