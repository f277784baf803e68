/*
 * Marks this process with a locked file named after its process number and counts the other marks
 * that are still locked. The constructor takes the lock, the descriptor holds it for the object's
 * life, and Others() probes the rest. Without a mark of its own, an instance reports no others.
 */
#include "app/desktop/InstanceMark.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view MarkPrefix = "instance-";

} // namespace

TInstanceMark::TInstanceMark(const std::string& runtimeDir) {
    if (runtimeDir.empty())
        return;
    const std::string directory = runtimeDir + "/qevw";
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    FDirectory = directory;
    FName = std::string(MarkPrefix) + std::to_string(::getpid());
    const std::string path = FDirectory + "/" + FName;
    ::unlink(path.c_str()); // a mark of an ended program that had our process number
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would hold
    // the lock after this process ends.
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd >= 0 && ::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(FFd); // not ours after all: no mark this time
        FFd = -1;
    }
}

TInstanceMark::~TInstanceMark() {
    if (FFd < 0)
        return;
    ::unlink((FDirectory + "/" + FName).c_str());
    ::close(FFd);
}

int TInstanceMark::Others() const {
    if (FFd < 0)
        return 0;
    const int dirFd = ::open(FDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), ::closedir);
    // Once fdopendir succeeds, closedir also closes dirFd; it is closed by hand only on failure.
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int others = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // Our own mark must be skipped: flock treats a second open of it as a rival, so it would
        // be counted.
        if (!name.starts_with(MarkPrefix) || name == FName)
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0); // held by nobody: its program ended
        else if (errno == EWOULDBLOCK)
            ++others;
        ::close(fd);
    }
    return others;
}
