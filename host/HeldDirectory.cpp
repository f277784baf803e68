/*
 * Opens a directory by path once and from then on knows it by its descriptor and its device and
 * inode numbers. Take fills a THeld before sharing it as const, and the last copy to go closes the
 * descriptor. LiesBeneath works on any directory descriptor and compares such identities on the
 * way up.
 */
#include "host/HeldDirectory.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

THeldDirectory::THeld::~THeld() {
    if (fd >= 0)
        ::close(fd);
}

THeldDirectory THeldDirectory::Take(const std::string& path) {
    THeldDirectory held;
    if (path.empty())
        return held;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return held;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, and the caller should see why fstat failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return held;
    }
    auto made = std::make_shared<THeld>();
    made->fd = fd;
    made->path = path;
    made->id = FileIdOf(st);
    held.FHeld = std::move(made);
    return held;
}

int THeldDirectory::Fd() const {
    return FHeld ? FHeld->fd : -1;
}

const std::string& THeldDirectory::Path() const {
    // Lets the empty case return a reference that outlives the call.
    static const std::string none;
    return FHeld ? FHeld->path : none;
}

TFileId THeldDirectory::Id() const {
    return FHeld ? FHeld->id : TFileId{};
}

bool THeldDirectory::StillAtPath() const {
    if (!FHeld)
        return false;
    struct stat st {};
    // The open descriptor keeps the inode from being reused, so equal numbers mean the same
    // directory. stat follows links, so a link leading back to it counts too.
    return ::stat(FHeld->path.c_str(), &st) == 0 && FileIdOf(st) == FHeld->id;
}

bool LiesBeneath(int dirFd, const std::vector<TFileId>& tops) {
    if (tops.empty() || dirFd < 0)
        return false;
    // A descriptor of its own, so the loop can close each level without closing the caller's.
    int at = ::openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return false;
    bool found = false;
    // Deeper than any path the kernel resolves: a loop of bind mounts ends here too.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat self {};
        if (::fstat(at, &self) != 0)
            break;
        if (std::find(tops.begin(), tops.end(), FileIdOf(self)) != tops.end()) {
            found = true;
            break;
        }
        const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent {};
        // The root is its own parent, which ends the climb.
        const bool top = up < 0 || ::fstat(up, &parent) != 0 || FileIdOf(parent) == FileIdOf(self);
        ::close(at);
        // May be -1 when the parent did not open, hence the check after the loop.
        at = up;
        if (top)
            break;
    }
    if (at >= 0)
        ::close(at);
    return found;
}

} // namespace host
