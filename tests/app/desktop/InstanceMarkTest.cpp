/*
 * Checks that instances of the program find one another through files in a shared runtime
 * directory: a file someone still holds locked counts as a running instance, while an unlocked one
 * is a leftover that the count itself deletes.
 */
#include "app/desktop/InstanceMark.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another instance's mark as that program holds it: the file, locked.
int HoldMark(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // flock ties the lock to this open file, not to the process, so the test can stand in for
    // another program; closing the descriptor drops the lock.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
}

TEST(InstanceMarkTest, CountsTheOthersThatRunAndRemovesMarksOfEndedOnes) {
    TTempDir runtime;
    TInstanceMark mark(runtime.Path());
    ASSERT_EQ(mark.Directory(), runtime.Path() + "/qevw");
    struct stat own {};
    EXPECT_EQ(::stat((mark.Directory() + "/instance-" + std::to_string(::getpid())).c_str(), &own),
              0);
    EXPECT_EQ(own.st_mode & 0777, 0600u);
    EXPECT_EQ(mark.Others(), 0);

    const int first = HoldMark(mark.Directory() + "/instance-1");
    const int second = HoldMark(mark.Directory() + "/instance-2");
    EXPECT_EQ(mark.Others(), 2);
    ::close(second); // that program ended: its file stays, unlocked
    EXPECT_EQ(mark.Others(), 1);
    EXPECT_NE(::access((mark.Directory() + "/instance-2").c_str(), F_OK), 0) << "not removed";
    EXPECT_EQ(::access((mark.Directory() + "/instance-1").c_str(), F_OK), 0);
    ::close(first);
    // With its lock gone, instance-1 no longer counts either, and the mark's own file never did.
    EXPECT_EQ(mark.Others(), 0);
}

TEST(InstanceMarkTest, WithoutARuntimeDirectoryNoOtherIsSeen) {
    TInstanceMark mark("");
    EXPECT_EQ(mark.Directory(), "");
    EXPECT_EQ(mark.Others(), 0);
}

TEST(InstanceMarkTest, TheMarkGoesWithTheProgram) {
    TTempDir runtime;
    // Built ahead of the inner scope because the path is needed again after the mark's destructor
    // has run.
    const std::string own = runtime.Path() + "/qevw/instance-" + std::to_string(::getpid());
    {
        TInstanceMark mark(runtime.Path());
        EXPECT_EQ(::access(own.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(own.c_str(), F_OK), 0);
}

} // namespace
