/*
 * Runs the host file layer against real entries made in temporary directories: listing with
 * attribute words, resolving a directory, and creating, opening, seeking, renaming and deleting
 * files. Small helpers make a file's bytes, read them back and look for a name, so that a test
 * judges what is on disk as well as the return value. Failures are reported as -1 or an empty
 * optional with the reason in errno, which the tests set to 0 before the calls whose reason they
 * check. The listing tests share one collecting helper, and two suites run one body over a table
 * of masks or over two rename functions.
 */
#include "host/HostFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace host;

using TListing = std::vector<std::pair<std::string, std::uint32_t>>;

// Collects a whole listing: the visitor returns true each time, so nothing stops it early. On
// failure the listing holds whatever was visited before, and the return code reaches the caller
// only through result, which may be null.
TListing List(const std::string& dir, std::uint32_t mask, int* result = nullptr) {
    TListing listing;
    const int r = ListDirectory(dir.c_str(), mask, [&listing](const THostDirEntry& e) {
        listing.emplace_back(e.name, e.attribute);
        return true;
    });
    if (result != nullptr)
        *result = r;
    return listing;
}

std::vector<std::string> Names(const TListing& listing) {
    std::vector<std::string> names;
    for (const auto& [name, attribute] : listing)
        names.push_back(name);
    return names;
}

// Creates the file or cuts an existing one to nothing first. The stream is a temporary, closed at
// the end of the statement, so the bytes can be read by the next call.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with "" does not prove
// that the file exists.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a link counts by itself: a dangling one exists, and a removed link is gone
// even though its target remains.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// One entry of every kind the attribute word tells apart.
class TKindsDir : public TTempDir {
public:
    // The read-only modes are set with chmod because the mode given at creation is narrowed by the
    // umask, and "ro" has to be written before it loses its write bit. Link targets are relative,
    // so they are looked up from this directory: "sl" leads to "d", and "dl" leads to nothing.
    TKindsDir() {
        mkdir((*this / "d").c_str(), 0755);
        mkdir((*this / ".hd").c_str(), 0755);
        mkdir((*this / "rod").c_str(), 0755);
        chmod((*this / "rod").c_str(), 0555);
        WriteText(*this / "f", "");
        WriteText(*this / ".h", "");
        WriteText(*this / "ro", "");
        chmod((*this / "ro").c_str(), 0444);
        mkfifo((*this / "p").c_str(), 0644);
        mkfifo((*this / ".f").c_str(), 0644);
        symlink("nowhere", (*this / "dl").c_str());
        symlink("d", (*this / "sl").c_str());
        symlink("ro", (*this / "slro").c_str());
    }
};

// Mask 0x37 lets every kind through, so the whole table can be compared. The bits add up: ".f" is
// hidden (0x02) and, as a FIFO, has 0x04, which makes 0x06; "ro" is a plain file (0x20) without
// write permission (0x01), which makes 0x21. A link takes the word of its target, hence 0x21 for
// "slro" too.
TEST(ListDirectoryTest, AttributesAndOrderOfEveryKind) {
    TKindsDir dir;
    const TListing expected{
        {".", 0x10},  {"..", 0x10},  {".f", 0x06},                 // FIFO, hidden
        {".h", 0x22}, {".hd", 0x12}, {"d", 0x10},  {"dl", 0x04},   // dangling link
        {"f", 0x20},  {"p", 0x04},                                 // FIFO
        {"ro", 0x21}, {"rod", 0x11}, {"sl", 0x10}, {"slro", 0x21}, // links followed
    };
    EXPECT_EQ(List(dir.Path(), 0x37), expected);
}

struct TMaskRow {
    std::uint32_t mask;
    std::vector<std::string> names;
};

class ListMaskTest : public testing::TestWithParam<TMaskRow> {};

// The bits that filter are 0x02, 0x04 and 0x10. With mask 0x04, ".f" (0x06) passes by its shared
// 0x04 and "f" (0x20) because it has none of the three, while ".h" (0x22) is dropped for its 0x02.
// "rod" (0x11) fails mask 0x21 although both have 0x01. Bit 0x08 in the mask empties the listing
// whatever else is set, as 0x3F shows.
TEST_P(ListMaskTest, PassesEntriesWithoutSpecialBitsOrSharingOneWithTheMask) {
    TKindsDir dir;
    EXPECT_EQ(Names(List(dir.Path(), GetParam().mask)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ListMaskTest,
    testing::Values(
        // The default: no plain FIFO, no dangling link, but the hidden FIFO ".f".
        TMaskRow{0x33, {".", "..", ".f", ".h", ".hd", "d", "f", "ro", "rod", "sl", "slro"}},
        // 0x01 and 0x20 do not filter: plain files only.
        TMaskRow{0x21, {"f", "ro", "slro"}}, TMaskRow{0x00, {"f", "ro", "slro"}},
        TMaskRow{0x04, {".f", "dl", "f", "p", "ro", "slro"}},
        TMaskRow{0x02, {".f", ".h", ".hd", "f", "ro", "slro"}},
        TMaskRow{0x10, {".", "..", ".hd", "d", "f", "ro", "rod", "sl", "slro"}},
        // Volume label only: there is none on this host.
        TMaskRow{0x08, {}}, TMaskRow{0x3F, {}}));

// "!" (0x21) is below "." (0x2E), so a plain sort would put it ahead of the dot entries; they need
// a place of their own. The rest goes by unsigned bytes: "B" (0x42), "_" (0x5F), "a" (0x61), and
// last the name starting with 0xC3, which would come first if bytes were compared as signed.
TEST(ListDirectoryTest, DotsFirstThenByteOrder) {
    TTempDir dir;
    for (const char* name : {"b", "B", "a", "_", ".x", "!", "\xC3\xA9", "z"})
        WriteText(dir / name, "");
    const std::vector<std::string> expected{".", "..", "!", ".x", "B",
                                            "_", "a",  "b", "z",  "\xC3\xA9"};
    EXPECT_EQ(Names(List(dir.Path(), 0x33)), expected);
}

// The root has no parent to go to, so both dot entries are left out here, unlike in any other
// directory listed above. The order is checked with std::string's comparison, which takes bytes as
// unsigned, and the test counts on the host having /tmp.
TEST(ListDirectoryTest, RootListsNoDotsAndStaysInOrder) {
    const std::vector<std::string> names = Names(List("/", 0x33));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_TRUE(name != "." && name != "..") << name;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "tmp"), names.end());
}

// The zone is fixed first because the packed time is local time. The setting stays for the rest of
// the process.
TEST(ListDirectoryTest, TimeDateAndLow32BitsOfSize) {
    setenv("TZ", "UTC0", 1);
    tzset();
    TTempDir dir;
    WriteText(dir / "five", "12345");
    const int fd = open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The size field keeps the low 32 bits: 0x100000003 becomes 3. Being sparse, the file takes
    // hardly any room on the disk.
    ASSERT_EQ(ftruncate(fd, 0x100000003), 0); // sparse: 4 GiB + 3
    close(fd);
    // Only the modification time is set; UTIME_OMIT leaves the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT}, {1709214331, 0}}; // 2024-02-29 13:45:31
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "five").c_str(), times, 0), 0);

    std::vector<THostDirEntry> seen;
    std::vector<std::string> names;
    // Mask 0x21 drops the dot entries, so the two files are at indexes 0 and 1, in byte order. The
    // names are copied into strings during the visit rather than read from the kept entries
    // afterwards.
    ListDirectory(dir.Path().c_str(), 0x21, [&](const THostDirEntry& e) {
        seen.push_back(e);
        names.emplace_back(e.name);
        return true;
    });
    ASSERT_EQ(names, (std::vector<std::string>{"big", "five"}));
    EXPECT_EQ(seen[0].size, 3u);
    EXPECT_EQ(seen[1].size, 5u);
    // Seconds are stored halved, 31 / 2 = 15, and years count from 1980, so 2024 gives 44.
    EXPECT_EQ(seen[1].time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(seen[1].date, (44 << 9) | (2 << 5) | 29);
}

// The visitor returns true on the first visit and false on the second, and there is no third. With
// mask 0x33 those two are "." and "..", so the files are never reached. A stop asked for by the
// visitor is a success, hence 0 and not -1.
TEST(ListDirectoryTest, StopsWhenTheVisitorSaysSo) {
    TTempDir dir;
    for (const char* name : {"a", "b", "c"})
        WriteText(dir / name, "");
    int visits = 0;
    EXPECT_EQ(ListDirectory(dir.Path().c_str(), 0x33,
                            [&visits](const THostDirEntry&) { return ++visits < 2; }),
              0);
    EXPECT_EQ(visits, 2);
}

// An empty directory and a failed listing both give no entries; only the result and errno tell
// them apart. Mask 0x21 keeps the dot entries out, otherwise "empty" would list two names.
TEST(ListDirectoryTest, UnreadableDirectoriesFailAndEmptyOnesListNothing) {
    TTempDir dir;
    WriteText(dir / "file", "");
    mkdir((dir / "empty").c_str(), 0755);
    struct TRow {
        std::string dir;
        int result;
        int error;
    };
    for (const TRow& row : {TRow{dir / "missing", -1, ENOENT}, TRow{dir / "file", -1, ENOTDIR},
                            TRow{dir / "empty", 0, 0}}) {
        SCOPED_TRACE(row.dir);
        int result = 0;
        errno = 0;
        EXPECT_TRUE(List(row.dir, 0x21, &result).empty());
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(errno, row.error);
    }
}

TEST(ResolveDirectoryTest, CanonicalDirectoriesOnly) {
    TTempDir temp;
    // The temporary path may itself lead through a link. The expected results are canonical, so
    // they have to be built from the resolved path.
    char* real = realpath(temp.Path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string t = real;
    std::free(real);
    mkdir((t + "/sub").c_str(), 0755);
    WriteText(t + "/file", "");
    symlink("sub", (t + "/link").c_str());
    // A directory whose path is longer than 127 bytes, and a file in it.
    const std::string deep = t + "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
    // mkdir makes one level at a time, so the parent, which is the path up to the last slash,
    // comes first.
    mkdir(deep.substr(0, deep.rfind('/')).c_str(), 0755);
    mkdir(deep.c_str(), 0755);
    // The two long names add 122 bytes to t, so the case holds only if t has at least 6 bytes; the
    // assertion guards against a shorter temporary path.
    ASSERT_GT(deep.size(), MaxDirectoryLength);
    const std::string deepFile = t + "/" + std::string(60, 'a') + "/f" + std::string(60, 'c');
    WriteText(deepFile, "");

    struct TRow {
        std::string base;
        std::string text;
        std::optional<std::string> result;
        int error;
    };
    const TRow rows[] = {
        {t, "sub", t + "/sub", 0},
        {t, "sub/../sub/.", t + "/sub", 0},
        {t, ".", t, 0},
        {t + "/sub", "..", t, 0},
        {t + "/", "sub", t + "/sub", 0},
        {"/nonexistent", t + "/sub", t + "/sub", 0}, // absolute: base unused
        {t, "link", t + "/sub", 0},                  // symbolic links resolved
        {"/", ".", "/", 0},
        {t, "missing", std::nullopt, ENOENT},
        {t, "", std::nullopt, ENOENT},
        {t, "file", std::nullopt, ENOTDIR},
        {"", "sub", std::nullopt, EINVAL},    // never the working directory
        {"sub", "sub", std::nullopt, EINVAL}, // a relative base neither
        {t, deep.substr(t.size() + 1), std::nullopt, ENAMETOOLONG},
        {t, deepFile.substr(t.size() + 1), std::nullopt, ENOTDIR}, // not a directory first
    };
    // errno is compared only for refused rows, because a successful call may leave any value in
    // it.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.base + " + " + row.text);
        errno = 0;
        EXPECT_EQ(ResolveDirectory(row.base.c_str(), row.text.c_str()), row.result);
        if (!row.result) {
            EXPECT_EQ(errno, row.error);
        }
    }
}

// Needs an open descriptor: for a bad one fcntl gives -1, whose bits are all set, and the answer
// would be true. Both callers check the descriptor first.
bool CloseOnExec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Of the attribute bits tried, only 0x01 changes the permissions: 0x3E has all the others and the
// owner may still write. Permissions are checked when a file is opened, so the descriptor that
// created a read-only file can still write "abc" to it. Every row has its own file name, since a
// create refuses one that exists.
TEST(FileCreateTest, ReadOnlyAttributeLeavesTheDescriptorWritable) {
    TTempDir dir;
    struct TRow {
        std::uint32_t attribute;
        bool ownerMayWrite;
    };
    for (const TRow& row : {TRow{0x00, true}, TRow{0x20, true}, TRow{0x3E, true}, TRow{0x01, false},
                            TRow{0x21, false}}) {
        SCOPED_TRACE(row.attribute);
        const std::string path = dir / ("f" + std::to_string(row.attribute));
        const int fd = FileCreate(path.c_str(), row.attribute);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(CloseOnExec(fd));
        EXPECT_EQ(FileWrite(fd, "abc", 3), 3);
        EXPECT_EQ(FileClose(fd), 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, row.ownerMayWrite);
        EXPECT_EQ(ReadText(path), "abc");
    }
}

// Whatever is under the name stays as it is: a file's bytes, and nothing is made where a
// link points.
TEST(FileCreateTest, NeverTouchesWhatExists) {
    TTempDir dir;
    WriteText(dir / "f", "hello");
    ASSERT_EQ(symlink("f", (dir / "live").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    for (const char* name : {"f", "live", "dangling"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(FileCreate((dir / name).c_str(), 0x20), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadText(dir / "f"), "hello");
    EXPECT_FALSE(Exists(dir / "nowhere"));
}

// Refusals common to create and open: what is not a regular file, what is not there.
TEST(FileCreateTest, CreateAndOpenRefuseWhatIsNoRegularFile) {
    TTempDir dir;
    mkdir((dir / "d").c_str(), 0755);
    mkfifo((dir / "p").c_str(), 0644); // would block an ordinary open for reading
    struct TRow {
        std::string path;
        int createError;
        int openErrors[3]; // modes 1, 2, 3
    };
    // A FIFO without a reader cannot even be opened for writing alone.
    for (const TRow& row : {TRow{dir / "d", EEXIST, {EISDIR, EISDIR, EISDIR}},
                            TRow{dir / "p", EEXIST, {EINVAL, ENXIO, EINVAL}},
                            TRow{dir / "missing/f", ENOENT, {ENOENT, ENOENT, ENOENT}},
                            TRow{dir / "missing", 0, {ENOENT, ENOENT, ENOENT}}}) {
        SCOPED_TRACE(row.path);
        errno = 0;
        // For "missing" the create succeeds, so the new file is closed and removed again;
        // otherwise the opens below would find it instead of failing with ENOENT.
        const int created = FileCreate(row.path.c_str(), 0x20);
        if (row.createError == 0) {
            EXPECT_GE(created, 0);
            FileClose(created);
            unlink(row.path.c_str());
        } else {
            EXPECT_EQ(created, -1);
            EXPECT_EQ(errno, row.createError);
        }
        for (int mode = 1; mode <= 3; ++mode) {
            errno = 0;
            EXPECT_EQ(FileOpen(row.path.c_str(), mode), -1) << "mode " << mode;
            EXPECT_EQ(errno, row.openErrors[mode - 1]) << "mode " << mode;
        }
    }
}

// Reading comes before writing, so the final text shows the shared position. Mode 3 reads "x" and
// writes at offset 1, giving "xZ"; mode 2 fails to read, stays at 0 and gives "Zy". The surviving
// "y" also shows that opening for writing does not cut the file.
TEST(FileOpenTest, AccessModes) {
    TTempDir dir;
    const std::string path = dir / "f";
    struct TRow {
        int mode;
        bool reads;
        bool writes;
    };
    for (const TRow& row : {TRow{1, true, false}, TRow{2, false, true}, TRow{3, true, true}}) {
        SCOPED_TRACE(row.mode);
        WriteText(path, "xy");
        const int fd = FileOpen(path.c_str(), row.mode);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(CloseOnExec(fd));
        char c = 0;
        EXPECT_EQ(FileRead(fd, &c, 1), row.reads ? 1 : -1);
        EXPECT_EQ(FileWrite(fd, "Z", 1), row.writes ? 1 : -1);
        FileClose(fd);
        EXPECT_EQ(ReadText(path), row.writes ? (row.reads ? "xZ" : "Zy") : "xy");
    }
    for (int mode : {0, 4, -1}) {
        SCOPED_TRACE(mode);
        errno = 0;
        EXPECT_EQ(FileOpen(path.c_str(), mode), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// The rows depend on their order, since each seek starts where the previous one ended. From 10 the
// position goes to 3, then 5, then 9; -20 from there would be -11 and is refused, as are origins 3
// and -1, so it stays 9. Then come 10, the end, and 7, which leaves "789" for the read below.
TEST(FileSeekTest, OriginsTellAndLength) {
    TTempDir dir;
    const int fd = FileCreate((dir / "f").c_str(), 0x20);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FileWrite(fd, "0123456789", 10), 10);
    EXPECT_EQ(FileLength(fd), 10);
    struct TRow {
        std::int64_t offset;
        int origin;
        std::int64_t position; // -1: refused, position unchanged
    };
    std::int64_t expected = 10;
    for (const TRow& row : {TRow{3, 0, 3}, TRow{2, 1, 5}, TRow{-1, 2, 9}, TRow{-20, 1, -1},
                            TRow{0, 3, -1}, TRow{0, -1, -1}, TRow{0, 2, 10}, TRow{-3, 1, 7}}) {
        SCOPED_TRACE(std::to_string(row.offset) + " from " + std::to_string(row.origin));
        errno = 0;
        EXPECT_EQ(FileSeek(fd, row.offset, row.origin), row.position);
        if (row.position < 0) {
            EXPECT_EQ(errno, EINVAL);
        } else {
            expected = row.position;
        }
        EXPECT_EQ(FileTell(fd), expected);
    }
    char buffer[16] = {};
    EXPECT_EQ(FileRead(fd, buffer, sizeof buffer), 3); // short only at the end
    EXPECT_EQ(std::string(buffer), "789");
    EXPECT_EQ(FileRead(fd, buffer, sizeof buffer), 0);
    // Lengths past 32 bits (a sparse file).
    const std::int64_t far = std::int64_t{5} << 30;
    // Seeking past the end is allowed and does not lengthen the file; the one byte written there
    // does, to 5 GiB + 1.
    EXPECT_EQ(FileSeek(fd, far, 0), far);
    EXPECT_EQ(FileWrite(fd, "!", 1), 1);
    EXPECT_EQ(FileLength(fd), far + 1);
    EXPECT_EQ(FileClose(fd), 0);
}

// -1 is never a valid descriptor, whereas the number of a closed file could already belong to
// another one.
TEST(FileSeekTest, ClosedDescriptorFailsEverywhere) {
    char c = 0;
    errno = 0;
    EXPECT_EQ(FileRead(-1, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(FileWrite(-1, &c, 1), -1);
    EXPECT_EQ(FileSeek(-1, 0, 0), -1);
    EXPECT_EQ(FileTell(-1), -1);
    EXPECT_EQ(FileLength(-1), -1);
    EXPECT_EQ(FileClose(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

using TRename = int (*)(const char*, const char*);

class RenameTest : public testing::TestWithParam<TRename> {};

// The steps build on each other: "old" must survive the refused rename to be moved to "new", and
// must then be gone for the last call to fail with ENOENT.
TEST_P(RenameTest, NeverReplaces) {
    TTempDir dir;
    // The local name hides the C library's rename, which would silently replace "taken".
    const TRename rename = GetParam();
    WriteText(dir / "old", "old");
    WriteText(dir / "taken", "taken");
    errno = 0;
    EXPECT_EQ(rename((dir / "old").c_str(), (dir / "taken").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadText(dir / "old"), "old");
    EXPECT_EQ(ReadText(dir / "taken"), "taken");

    EXPECT_EQ(rename((dir / "old").c_str(), (dir / "new").c_str()), 0);
    EXPECT_FALSE(Exists(dir / "old"));
    EXPECT_EQ(ReadText(dir / "new"), "old");

    errno = 0;
    EXPECT_EQ(rename((dir / "old").c_str(), (dir / "other").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(Exists(dir / "other"));
}

// RenameFile also has an overload that takes a scope. The cast picks the one with two plain names,
// as an overloaded function's address alone has no definite type.
INSTANTIATE_TEST_SUITE_P(BothWays, RenameTest,
                         testing::Values(static_cast<TRename>(&RenameFile), &RenameFileByLink));

TEST(DeleteFileTest, RemovesFilesNeverDirectories) {
    TTempDir dir;
    WriteText(dir / "f", "");
    mkdir((dir / "d").c_str(), 0755);
    EXPECT_EQ(DeleteFile((dir / "f").c_str()), 0);
    EXPECT_FALSE(Exists(dir / "f"));
    errno = 0;
    EXPECT_EQ(DeleteFile((dir / "d").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(Exists(dir / "d"));
    errno = 0;
    EXPECT_EQ(DeleteFile((dir / "f").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A link to a directory is refused just like the directory, and the link stays. For a link to a
// file, or to nothing, the link itself is what gets removed.
TEST(DeleteFileTest, SymbolicLinksGoAsWhatTheyPointAt) {
    TTempDir dir;
    mkdir((dir / "d").c_str(), 0755);
    WriteText(dir / "f", "kept");
    ASSERT_EQ(symlink("d", (dir / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink("f", (dir / "to-file").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
    errno = 0;
    EXPECT_EQ(DeleteFile((dir / "to-dir").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(Exists(dir / "to-dir"));
    // The link goes, never its target.
    EXPECT_EQ(DeleteFile((dir / "to-file").c_str()), 0);
    EXPECT_FALSE(Exists(dir / "to-file"));
    EXPECT_EQ(ReadText(dir / "f"), "kept");
    EXPECT_EQ(DeleteFile((dir / "dangling").c_str()), 0);
    EXPECT_FALSE(Exists(dir / "dangling"));
}

// A failure is an empty optional and not 0, so a full volume and a missing path stay distinct. The
// test needs some free room where temporary files go.
TEST(DiskFreeTest, BytesOfTheVolume) {
    TTempDir dir;
    const std::optional<std::uint64_t> free = DiskFree(dir.Path().c_str());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(DiskFree((dir / "missing").c_str()).has_value());
}

} // namespace
