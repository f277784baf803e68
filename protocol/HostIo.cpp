/*
 * Wraps POSIX file calls and keeps no state: a descriptor from Create or Open is the caller's
 * until Close. Except in Exists, failure is -1 with errno set; opens, reads and writes interrupted
 * by a signal are repeated.
 */
#include "protocol/HostIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qevw::hostio {

int Create(const char* path, std::uint8_t attribute) {
    // Counts only for a new file, less the umask: 0666 under 022 gives 0644. An existing file
    // keeps its permissions.
    const mode_t mode = (attribute & 0x01) ? 0444 : 0666;
    int fd;
    do
        fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int Open(const char* path, int mode) {
    int flags;
    switch (mode) {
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
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int Close(int fd) {
    // Not repeated on EINTR: Linux has already freed the number, and another thread may have it by
    // then.
    return ::close(fd);
}

std::int64_t Read(int fd, void* buf, std::int64_t count) {
    ssize_t n;
    do
        n = ::read(fd, buf, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t Write(int fd, const void* buf, std::int64_t count) {
    ssize_t n;
    do
        n = ::write(fd, buf, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t Seek(int fd, std::int64_t offset, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, offset, whence);
}

std::int64_t Tell(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}

std::int64_t Length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

bool Exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

int RenameNoReplace(const char* from, const char* to) {
    // Check and rename are one kernel step, so a target appearing meanwhile gives EEXIST instead
    // of being overwritten.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int Delete(const char* path) {
    // unlink refuses directories (EISDIR) by itself.
    return ::unlink(path);
}

std::int64_t DiskFree(const char* dir) {
    struct statvfs vfs {};
    if (::statvfs(dir, &vfs) != 0)
        return -1;
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, past 32 bits.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

} // namespace qevw::hostio
