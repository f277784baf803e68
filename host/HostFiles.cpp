#include "host/HostFiles.h"

#include "host/DosTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::uint32_t AttrReadOnly = 0x01;
constexpr std::uint32_t AttrHidden = 0x02;
constexpr std::uint32_t AttrSystem = 0x04;
constexpr std::uint32_t AttrVolume = 0x08;
constexpr std::uint32_t AttrDirectory = 0x10;
constexpr std::uint32_t AttrArchive = 0x20;
constexpr std::uint32_t AttrFiltered = AttrHidden | AttrSystem | AttrDirectory;

bool IsDotOrDotDot(const char* name) noexcept {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// "." before "..", both before every other name; those in byte order.
bool ListsBefore(const std::string& a, const std::string& b) noexcept {
    const int rankA = a == "." ? 0 : a == ".." ? 1 : 2;
    const int rankB = b == "." ? 0 : b == ".." ? 1 : 2;
    if (rankA != rankB)
        return rankA < rankB;
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

// What an entry's link leads to, within the scope; false when it leads nowhere (or out).
bool FollowEntry(const THostScope& scope, int dirFd, const char* dir, const char* name,
                 struct stat& st) {
    if (scope.root == nullptr)
        return ::fstatat(dirFd, name, &st, 0) == 0;
    const std::string path =
        std::string(dir) + (dir[std::strlen(dir) - 1] == '/' ? "" : "/") + name;
    const int fd = OpenInScope(scope, path.c_str(), O_PATH);
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

enum class TDescribed { Listed, Gone, Own };

// The entry's attribute, time, date and size. Links are followed within the scope; one that
// leads nowhere is described by itself. ".." of a confined root is the root itself: its
// parent lies outside.
TDescribed DescribeEntry(const THostScope& scope, const TOwnFiles::TNow* own, int dirFd,
                         const char* dir, const char* name, THostDirEntry& entry) {
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TDescribed::Gone;
    std::uint32_t attribute = 0;
    const bool link = S_ISLNK(st.st_mode);
    const bool parent = std::strcmp(name, "..") == 0;
    if (link || (parent && scope.root != nullptr)) {
        struct stat target {};
        if (FollowEntry(scope, dirFd, dir, name, target))
            st = target;
        else if (link)
            attribute = AttrSystem; // dangling: described by the link itself
        else if (fstatat(dirFd, ".", &st, 0) != 0)
            return TDescribed::Gone;
    }
    if (own != nullptr) {
        struct stat self {};
        if (own->Holds(st) || (fstat(dirFd, &self) == 0 && own->HoldsPlace(FileIdOf(self), name)))
            return TDescribed::Own;
    }
    if (attribute == 0)
        attribute = S_ISDIR(st.st_mode)   ? AttrDirectory
                    : S_ISREG(st.st_mode) ? AttrArchive
                                          : AttrSystem;
    if (name[0] == '.' && !IsDotOrDotDot(name))
        attribute |= AttrHidden;
    if ((st.st_mode & S_IWUSR) == 0)
        attribute |= AttrReadOnly;
    const TDosDateTime stamp = DosDateTimeFromTime(st.st_mtim.tv_sec);
    entry.name = name;
    entry.attribute = attribute;
    entry.time = stamp.time;
    entry.date = stamp.date;
    entry.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
    return TDescribed::Listed;
}

// The own files of the scope as they are now: those it carries, else taken into storage;
// none when the scope has none.
const TOwnFiles::TNow* OwnNow(const THostScope& scope, std::optional<TOwnFiles::TNow>& storage) {
    if (scope.ownNow != nullptr)
        return scope.ownNow;
    if (scope.own == nullptr || scope.own->Empty())
        return nullptr;
    storage = scope.own->Now();
    return &*storage;
}

// Whether the entry name of the directory dirFd is an own file's place, or fd (when open) an
// own file.
bool IsOwn(const TOwnFiles::TNow* own, int dirFd, const std::string& name, int fd = -1) {
    if (own == nullptr)
        return false;
    struct stat st {};
    if (dirFd >= 0 && fstat(dirFd, &st) == 0 && own->HoldsPlace(FileIdOf(st), name.c_str()))
        return true;
    return fd >= 0 && fstat(fd, &st) == 0 && own->Holds(st);
}

std::vector<TFileId> ReadOnlyTops(const THostScope& scope) {
    std::vector<TFileId> tops;
    for (const THeldDirectory& tree : scope.readOnlyTrees)
        if (tree.Held())
            tops.push_back(tree.Id());
    return tops;
}

// Whether the directory dirFd lies in one of the scope's read-only trees.
bool InReadOnlyTree(const THostScope& scope, int dirFd) {
    return !scope.readOnlyTrees.empty() && LiesBeneath(dirFd, ReadOnlyTops(scope));
}

// Whether the open file fd lies in one of the scope's read-only trees: the directory the
// kernel names for it, checked to hold it under that name (a link followed to the file
// leads to where the file is, not where the link was). A file whose place cannot be
// told is taken to lie there.
bool WritesReadOnlyTree(const THostScope& scope, int fd) {
    if (scope.readOnlyTrees.empty())
        return false;
    struct stat file {};
    const std::string path = PathOfDescriptor(fd);
    if (fstat(fd, &file) != 0 || path.empty() || path[0] != '/')
        return true;
    const auto [dir, name] = SplitPath(path);
    const int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return true;
    struct stat there {};
    const bool placed = fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                        FileIdOf(there) == FileIdOf(file);
    const bool inTree = !placed || LiesBeneath(dirFd, ReadOnlyTops(scope));
    close(dirFd);
    return inTree;
}

// Whether the directory entry name of dirFd is a directory that holds (or is) one the
// scope keeps where it is: an own file's directory (EACCES), a read-only tree (EROFS).
int KeptDirectory(const THostScope& scope, int dirFd, const char* name) {
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    const std::vector<TFileId> moved{FileIdOf(st)};
    if (scope.own != nullptr && scope.own->HeldBeneath(moved.front()))
        return EACCES;
    for (const THeldDirectory& tree : scope.readOnlyTrees)
        if (tree.Held() && LiesBeneath(tree.Fd(), moved))
            return EROFS;
    return 0;
}

// A descriptor closed at the end of the scope.
struct TFd {
    int fd;
    explicit TFd(int value) : fd(value) {}
    ~TFd() {
        if (fd >= 0) {
            const int error = errno;
            close(fd);
            errno = error;
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// The directory that holds path, opened within scope to work on the name in it.
int OpenParent(const THostScope& scope, const std::string& dir) {
    return OpenInScope(scope, dir.c_str(), O_PATH | O_DIRECTORY);
}

int RenameByLinkAt(int fromDir, const char* from, int toDir, const char* to) {
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    if (unlinkat(fromDir, from, 0) != 0) {
        const int error = errno;
        unlinkat(toDir, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

int Fail(int error) {
    errno = error;
    return -1;
}

bool PassesMask(std::uint32_t attribute, std::uint32_t mask) noexcept {
    return (attribute & AttrFiltered) == 0 || (attribute & mask & AttrFiltered) != 0;
}

// The root is the one directory that is its own parent.
bool IsRootDirectory(int dirFd) {
    struct stat self {};
    struct stat parent {};
    return fstatat(dirFd, ".", &self, 0) == 0 && fstatat(dirFd, "..", &parent, 0) == 0 &&
           self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
}

// Refuses what is not a regular file and makes the descriptor blocking again; the open was
// non-blocking only so that a FIFO could not hold the caller.
int KeepRegularFile(int fd) {
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (const int flags = fcntl(fd, F_GETFL);
             flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

} // namespace

std::optional<std::string> ResolveDirectory(const char* base, const char* text) {
    return ResolveDirectory(THostScope{}, base, text);
}

std::optional<std::string> ResolveDirectory(const THostScope& scope, const char* base,
                                            const char* text) {
    if (text == nullptr || text[0] == '\0') {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string full;
    if (text[0] == '/') {
        full = text;
    } else {
        if (base == nullptr || base[0] != '/') {
            errno = EINVAL;
            return std::nullopt;
        }
        full = base;
        if (full.back() != '/')
            full += '/';
        full += text;
    }
    std::string result;
    if (scope.root != nullptr) {
        // The directory the kernel found beneath the root, by the name it has there.
        const TFd fd(OpenInScope(scope, full.c_str(), O_PATH | O_DIRECTORY));
        if (fd.fd < 0)
            return std::nullopt;
        result = PathOfDescriptor(fd.fd);
        if (result.empty() || result[0] != '/') {
            errno = ENOENT;
            return std::nullopt;
        }
    } else {
        char* resolved = realpath(full.c_str(), nullptr);
        if (resolved == nullptr)
            return std::nullopt;
        result = resolved;
        std::free(resolved);
        struct stat st {};
        if (stat(result.c_str(), &st) != 0)
            return std::nullopt;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return std::nullopt;
        }
    }
    if (result.size() > MaxDirectoryLength) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return result;
}

int ListDirectory(const char* dir, std::uint32_t mask,
                  const std::function<bool(const THostDirEntry&)>& visit) {
    return ListDirectory(THostScope{}, dir, mask, visit);
}

int ListDirectory(const THostScope& scope, const char* dir, std::uint32_t mask,
                  const std::function<bool(const THostDirEntry&)>& visit) {
    const int fd = OpenInScope(scope, dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -1;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if ((mask & AttrVolume) != 0) {
        closedir(stream);
        return 0;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(stream))
        names.emplace_back(entry->d_name);
    if (errno != 0) {
        const int error = errno;
        closedir(stream);
        errno = error;
        return -1;
    }
    std::sort(names.begin(), names.end(), ListsBefore);
    const bool root = IsRootDirectory(fd);
    std::optional<TOwnFiles::TNow> ownStorage;
    const TOwnFiles::TNow* own = OwnNow(scope, ownStorage);
    for (const std::string& name : names) {
        if (root && IsDotOrDotDot(name.c_str()))
            continue;
        THostDirEntry entry{};
        if (DescribeEntry(scope, own, fd, dir, name.c_str(), entry) != TDescribed::Listed ||
            !PassesMask(entry.attribute, mask))
            continue;
        if (!visit(entry))
            break;
    }
    closedir(stream);
    return 0;
}

int FileCreate(const char* path, std::uint32_t attribute) {
    return FileCreate(THostScope{}, path, attribute);
}

int FileCreate(const THostScope& scope, const char* path, std::uint32_t attribute) {
    const auto [dir, name] = SplitPath(path);
    const TFd parent(OpenParent(scope, dir));
    if (parent.fd < 0)
        return -1;
    std::optional<TOwnFiles::TNow> own;
    if (IsOwn(OwnNow(scope, own), parent.fd, name))
        return Fail(ENOENT);
    if (InReadOnlyTree(scope, parent.fd))
        return Fail(EROFS);
    // One name below a directory already resolved, and O_EXCL: nothing is followed, nothing
    // that exists is touched.
    const mode_t mode = (attribute & AttrReadOnly) != 0 ? 0444 : 0666;
    return KeepRegularFile(
        openat(parent.fd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NONBLOCK, mode));
}

int FileOpen(const char* path, int accessMode) {
    return FileOpen(THostScope{}, path, accessMode);
}

int FileOpen(const THostScope& scope, const char* path, int accessMode) {
    int flags = 0;
    switch (accessMode) {
    case 1:
        flags = O_RDONLY;
        break;
    case 2:
        flags = O_WRONLY;
        break;
    case 3:
        flags = O_RDWR;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    const int fd = KeepRegularFile(OpenInScope(scope, path, flags | O_NONBLOCK));
    std::optional<TOwnFiles::TNow> own;
    if (fd >= 0 && IsOwn(OwnNow(scope, own), -1, {}, fd)) {
        close(fd);
        return Fail(ENOENT);
    }
    if (fd >= 0 && accessMode != 1 && WritesReadOnlyTree(scope, fd)) {
        close(fd);
        return Fail(EROFS);
    }
    return fd;
}

int FileClose(int fd) {
    return close(fd);
}

int FileSync(int fd) {
    int result;
    do
        result = fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

std::int64_t FileRead(int fd, void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FileWrite(int fd, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

namespace {

// Writes all count bytes at offset; an error after some bytes gives their number, before
// any -1. The position does not move.
std::int64_t WriteAt(int fd, const char* bytes, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, bytes + done, count - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// FileWriteWhole on a descriptor that may not read: the part beyond the end first, then the
// rewritten part.
int WriteWholeUnread(int fd, const char* bytes, std::size_t count, std::size_t replacing,
                     TWriteRun& run) {
    const std::int64_t at = run.position;
    const std::int64_t length = run.length;
    const std::size_t beyond = count - replacing;
    const std::int64_t end = at + static_cast<std::int64_t>(replacing);
    bool done = beyond == 0 ||
                WriteAt(fd, bytes + replacing, beyond, end) == static_cast<std::int64_t>(beyond);
    done = done && (replacing == 0 ||
                    WriteAt(fd, bytes, replacing, at) == static_cast<std::int64_t>(replacing));
    if (done) {
        run.position = at + static_cast<std::int64_t>(count);
        run.length = std::max(length, run.position);
        return lseek(fd, static_cast<off_t>(run.position), SEEK_SET) < 0 ? -1 : 0;
    }
    const int error = errno;
    // A shorter length never needs space.
    const int ignored = beyond > 0 ? ftruncate(fd, static_cast<off_t>(length)) : 0;
    static_cast<void>(ignored); // the write's own error is the one reported
    lseek(fd, static_cast<off_t>(at), SEEK_SET);
    run.position = -1; // asked again next time
    errno = error;
    return -1;
}

} // namespace

int FileWriteWhole(int fd, const void* buffer, std::size_t count, TWriteRun& run) {
    if (run.position < 0) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        const int flags = fcntl(fd, F_GETFL);
        if (at < 0 || fstat(fd, &st) != 0 || flags < 0)
            return -1;
        run.position = at;
        run.length = st.st_size;
        run.savedLength = 0;
        run.readable = (flags & O_ACCMODE) != O_WRONLY;
    }
    const std::int64_t at = run.position;
    const std::int64_t length = run.length;
    // What the write replaces, so a failure can put it back. A write at the end (a file
    // copied in) replaces nothing and costs no read; a rewrite reads ahead, once for many
    // blocks: the run only moves forward, so what lies ahead is still as it was.
    const std::size_t replacing =
        at < length ? std::min(count, static_cast<std::size_t>(length - at)) : 0;
    if (!run.readable)
        return WriteWholeUnread(fd, static_cast<const char*>(buffer), count, replacing, run);
    std::vector<char> large;
    const char* replaced = nullptr;
    if (replacing > sizeof run.saved) {
        large.resize(replacing);
        if (pread(fd, large.data(), replacing, at) != static_cast<ssize_t>(replacing))
            return -1;
        replaced = large.data();
    } else if (replacing > 0) {
        if (at < run.savedAt ||
            at + static_cast<std::int64_t>(replacing) > run.savedAt + run.savedLength) {
            const std::size_t ahead =
                std::min(sizeof run.saved, static_cast<std::size_t>(length - at));
            const ssize_t n = pread(fd, run.saved, ahead, at);
            if (n < static_cast<ssize_t>(replacing))
                return -1;
            run.savedAt = at;
            run.savedLength = n;
        }
        replaced = run.saved + (at - run.savedAt);
    }
    const std::int64_t written = FileWrite(fd, buffer, count);
    if (written == static_cast<std::int64_t>(count)) {
        run.position += written;
        run.length = std::max(run.length, run.position);
        return 0;
    }
    const int error = errno;
    if (written > 0) {
        // Space the file already has takes its old bytes back, and a shorter length never
        // needs space: on a full disk neither step fails.
        const auto restore = std::min(replacing, static_cast<std::size_t>(written));
        ssize_t ignored = restore > 0 ? pwrite(fd, replaced, restore, at) : 0;
        if (at + written > length)
            ignored = ftruncate(fd, length);
        static_cast<void>(ignored); // the write's own error is the one reported
    }
    lseek(fd, at, SEEK_SET);
    run.position = -1; // asked again next time
    errno = error;
    return -1;
}

std::int64_t FileSeek(int fd, std::int64_t offset, int origin) {
    int whence = 0;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return lseek(fd, static_cast<off_t>(offset), whence);
}

std::int64_t FileTell(int fd) {
    return lseek(fd, 0, SEEK_CUR);
}

std::int64_t FileLength(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

int RenameFile(const char* from, const char* to) {
    return RenameFile(THostScope{}, from, to);
}

int RenameFile(const THostScope& scope, const char* from, const char* to) {
    const auto [fromDir, fromName] = SplitPath(from);
    const auto [toDir, toName] = SplitPath(to);
    const TFd fromParent(OpenParent(scope, fromDir));
    if (fromParent.fd < 0)
        return -1;
    const TFd toParent(OpenParent(scope, toDir));
    if (toParent.fd < 0)
        return -1;
    std::optional<TOwnFiles::TNow> ownStorage;
    if (const TOwnFiles::TNow* own = OwnNow(scope, ownStorage)) {
        const TFd moved(OpenInScope(scope, from, O_PATH));
        if (IsOwn(own, fromParent.fd, fromName, moved.fd) || IsOwn(own, toParent.fd, toName))
            return Fail(ENOENT);
    }
    if (InReadOnlyTree(scope, fromParent.fd) || InReadOnlyTree(scope, toParent.fd))
        return Fail(EROFS);
    if (const int kept = KeptDirectory(scope, fromParent.fd, fromName.c_str()); kept != 0)
        return Fail(kept);
    if (renameat2(fromParent.fd, fromName.c_str(), toParent.fd, toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    // EINVAL: the file system has no non-replacing rename; ENOSYS: the kernel has none.
    if (errno == EINVAL || errno == ENOSYS)
        return RenameByLinkAt(fromParent.fd, fromName.c_str(), toParent.fd, toName.c_str());
    return -1;
}

int RenameFileByLink(const char* from, const char* to) {
    return RenameByLinkAt(AT_FDCWD, from, AT_FDCWD, to);
}

int DeleteFile(const char* path) {
    return DeleteFile(THostScope{}, path);
}

int DeleteFile(const THostScope& scope, const char* path) {
    const auto [dir, name] = SplitPath(path);
    const TFd parent(OpenParent(scope, dir));
    if (parent.fd < 0)
        return -1;
    // A symbolic link to a directory is listed as a directory, and is kept as one; the
    // link itself is never followed by unlink, so a dangling one (or one that leads out of
    // the scope) goes like a file.
    const TFd target(OpenInScope(scope, path, O_PATH));
    struct stat st {};
    if (target.fd >= 0 && fstat(target.fd, &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(EISDIR);
    std::optional<TOwnFiles::TNow> own;
    if (IsOwn(OwnNow(scope, own), parent.fd, name, target.fd))
        return Fail(ENOENT);
    if (InReadOnlyTree(scope, parent.fd))
        return Fail(EROFS);
    return unlinkat(parent.fd, name.c_str(), 0);
}

std::optional<std::uint64_t> DiskFree(const char* path) {
    return DiskFree(THostScope{}, path);
}

std::optional<std::uint64_t> DiskFree(const THostScope& scope, const char* path) {
    const TFd fd(OpenInScope(scope, path, O_PATH | O_DIRECTORY));
    struct statvfs vfs {};
    if (fd.fd < 0 || fstatvfs(fd.fd, &vfs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

} // namespace host
