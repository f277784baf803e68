// The confined open by the kernel and by the walk, held to one table; the own files.
#include "host/HostScope.h"
#include "host/HostFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace host;
namespace fs = std::filesystem;

using TOpenBeneath = int (*)(int, const char*, int, mode_t);

// Opens are confined to Root, the directory "tree"; "outside" lies beside it and stands for what
// must stay out of reach. The links lead from one to the other in different ways, and the same
// rows are run for each of the two functions.
class OpenBeneathTest : public testing::TestWithParam<TOpenBeneath> {
protected:
    void SetUp() override {
        fs::create_directories(Dir / "tree/sub/deep");
        fs::create_directory(Dir / "outside");
        std::ofstream(Dir / "tree/in.txt") << "in";
        std::ofstream(Dir / "outside/secret.txt") << "secret";
        // Link targets count from the directory the link is in: this one goes from tree/sub to
        // tree/in.txt, and the ones starting with "../outside" leave the tree.
        fs::create_symlink("../in.txt", Dir / "tree/sub/up");
        fs::create_symlink("sub/deep", Dir / "tree/deeplink");
        fs::create_symlink("../outside/secret.txt", Dir / "tree/out");
        fs::create_symlink("../outside/none", Dir / "tree/dangle");
        fs::create_symlink("../outside", Dir / "tree/outdir");
        // The target is inside the tree, but its path is absolute and so starts above Root. The
        // table expects EXDEV for it.
        fs::create_symlink(Dir / "tree/in.txt", Dir / "tree/absolute");
        fs::create_symlink("missing", Dir / "tree/gone");
        fs::create_symlink("loop", Dir / "tree/loop");
        Root = ::open((Dir / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(Root, 0);
        // The kernel's way where this kernel has it; a missing one is the walk's to cover.
        if (GetParam() == &OpenBeneathByKernel) {
            // A skip in SetUp keeps the test body from running, but TearDown still runs and closes
            // Root.
            const int fd = OpenBeneathByKernel(Root, ".", O_PATH, 0);
            if (fd < 0 && errno == ENOSYS)
                GTEST_SKIP() << "no openat2 here";
            ::close(fd);
        }
    }
    void TearDown() override { ::close(Root); }

    TTempDir Dir;
    int Root = -1;
};

TEST_P(OpenBeneathTest, ReachesInsideAndNothingOutside) {
    struct TRow {
        const char* relative;
        int flags;
        int error; // 0: opens
    };
    // In "deeplink/../../in.txt" the link leads to sub/deep, the first ".." to sub and the second
    // to the tree, where in.txt is. Shortening the text beforehand would give "../in.txt" and a
    // wrong refusal. "dangle" with O_CREAT alone would make a file outside, hence EXDEV; with
    // O_EXCL the link counts as an existing name, hence EEXIST.
    const TRow rows[] = {
        {"in.txt", O_RDONLY, 0},
        {"sub/up", O_RDONLY, 0},                // a link out of sub, still in the tree
        {"deeplink/../../in.txt", O_RDONLY, 0}, // ".." after a link: the link's parent chain
        {"sub/deep/../../in.txt", O_RDONLY, 0},
        {".", O_PATH | O_DIRECTORY, 0},
        {"", O_PATH | O_DIRECTORY, 0},
        {"out", O_RDONLY, EXDEV},
        {"out", O_RDWR, EXDEV},
        {"dangle", O_RDONLY, EXDEV},
        {"dangle", O_CREAT | O_RDWR, EXDEV},
        {"dangle", O_CREAT | O_EXCL | O_RDWR, EEXIST}, // the link itself, never followed
        {"outdir/secret.txt", O_RDONLY, EXDEV},
        {"outdir", O_PATH | O_DIRECTORY, EXDEV},
        {"absolute", O_RDONLY, EXDEV},
        {"..", O_PATH, EXDEV},
        {"sub/../../outside/secret.txt", O_RDONLY, EXDEV},
        {"/etc", O_PATH, EXDEV},
        {"gone", O_RDONLY, ENOENT},
        {"loop", O_RDONLY, ELOOP},
        {"in.txt/x", O_RDONLY, ENOTDIR},
    };
    const std::string before = "secret";
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.relative) + " flags " + std::to_string(row.flags));
        errno = 0;
        // The mode goes along on every row, also those without O_CREAT, and both functions have to
        // accept that. The openat2 call itself answers EINVAL to a mode without O_CREAT.
        const int fd = GetParam()(Root, row.relative, row.flags, 0644);
        if (row.error == 0) {
            EXPECT_GE(fd, 0) << std::strerror(errno);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, row.error) << std::strerror(errno);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Checked after all rows: no create went through "dangle", and the file outside still has its
    // bytes. symlink_status would also notice a link left under that name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "outside/none")));
    std::ifstream in(Dir / "outside/secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenBeneathTest,
                         testing::Values(&OpenBeneathByKernel, &OpenBeneathByWalk));

// The own files are missing to every call that takes the scope: by name, through a link,
// through a hard link, and a save's temporary file too.
TEST(OwnFilesTest, MissingByEveryName) {
    TTempDir dir;
    const std::string settings = dir / "QevW.Ini";
    const std::string trace = dir / "line.trace";
    std::ofstream(settings) << "[Comm]\n";
    std::ofstream(trace) << "rows";
    // The shape of a save's temporary file: a dot, the settings file's name, a dot and six
    // characters.
    std::ofstream(dir / ".QevW.Ini.Ab12Cd") << "half a save";
    std::ofstream(dir / "other.txt") << "other";
    fs::create_symlink("QevW.Ini", dir / "link");
    fs::create_symlink(".QevW.Ini.Ab12Cd", dir / "templink");
    fs::create_hard_link(settings, dir / "hard");
    const TOwnFiles own(settings, trace);
    THostScope scope;
    // The scope holds only a pointer, so own must outlive it; being declared first, it is
    // destroyed last.
    scope.own = &own;

    std::vector<std::string> listed;
    // Mask 0x37 would let links and hidden files through, so whatever is missing from the list was
    // left out by the scope. That includes both links and the hard link.
    ASSERT_EQ(ListDirectory(scope, dir.Path().c_str(), 0x37,
                            [&](const THostDirEntry& e) {
                                listed.emplace_back(e.name);
                                return true;
                            }),
              0);
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "other.txt"}));

    // Needed for a detour through the parent, "../<last>//QevW.Ini", which is the same file in
    // another spelling. Comparing path texts would not recognise it.
    const std::string last = fs::path(dir.Path()).filename().string();
    for (const std::string& path :
         {settings, trace, dir / ".QevW.Ini.Ab12Cd", dir / "link", dir / "templink", dir / "hard",
          dir / "./QevW.Ini", dir / ("../" + last + "//QevW.Ini")}) {
        SCOPED_TRACE(path);
        for (int mode = 1; mode <= 3; ++mode) {
            errno = 0;
            EXPECT_EQ(FileOpen(scope, path.c_str(), mode), -1);
            EXPECT_EQ(errno, ENOENT);
        }
        errno = 0;
        EXPECT_EQ(DeleteFile(scope, path.c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(RenameFile(scope, path.c_str(), (dir / "moved").c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    // An own file cannot be the target of a rename either. The second name does not exist yet, so
    // it is refused for its shape alone.
    EXPECT_EQ(RenameFile(scope, (dir / "other.txt").c_str(), settings.c_str()), -1);
    EXPECT_EQ(RenameFile(scope, (dir / "other.txt").c_str(), (dir / ".QevW.Ini.Zz99Yy").c_str()),
              -1);
    // Their places are taken even while nothing is there: a Create would be read at the next
    // start.
    fs::remove(settings);
    fs::remove(trace);
    for (const std::string& path : {settings, trace, trace + ".1", dir / ".QevW.Ini.Zz99Yy"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(FileCreate(scope, path.c_str(), 0x20), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(fs::exists(path));
    }
    // The settings file's name was removed above, but its bytes live on under the hard link. They
    // still begin with the "[" of "[Comm]", so no refused call removed or overwrote them.
    EXPECT_EQ(std::ifstream(dir / "hard").get(), '[');
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_FALSE(fs::exists(dir / "moved"));
    // Anything else is as without them.
    const int fd = FileCreate(scope, (dir / "new.txt").c_str(), 0x20);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

} // namespace
