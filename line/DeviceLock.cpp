#include "line/DeviceLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace line {

int LockDevice(int fd) {
    // The lock first: a program that cannot have the device leaves its state alone.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        return -1;
    }
    // Not every terminal driver knows TIOCEXCL; the lock holds without it.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL && errno != ENOSYS &&
        errno != EOPNOTSUPP) {
        const int error = errno;
        flock(fd, LOCK_UN);
        errno = error;
        return -1;
    }
    return 0;
}

void UnlockDevice(int fd) {
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
}

namespace {

// A device is the same through any of its nodes, except a pty: every devpts instance (a
// container's own /dev/pts) numbers its ptys from 0, so only the node tells them apart.
bool SameFile(const struct stat& a, const struct stat& b) {
    constexpr unsigned int PtySlaveMajors[] = {136, 143}; // UNIX98_PTY_SLAVE_MAJOR and its range
    const bool pty = S_ISCHR(a.st_mode) && major(a.st_rdev) >= PtySlaveMajors[0] &&
                     major(a.st_rdev) <= PtySlaveMajors[1];
    if (!pty && (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)))
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool HoldsFile(const std::string& fdDir, const struct stat& wanted) {
    DIR* dir = opendir(fdDir.c_str());
    if (dir == nullptr)
        return false; // gone, or not ours to look into
    bool holds = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat st {};
        if (stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 && SameFile(st, wanted)) {
            holds = true;
            break;
        }
    }
    closedir(dir);
    return holds;
}

namespace {

// The processes with a lock on the file, as /proc/locks lists them:
// "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF" (device numbers in hexadecimal).
std::vector<long> LockHolders(const struct stat& wanted, const std::string& procRoot) {
    std::vector<long> pids;
    std::ifstream locks(procRoot + "/locks");
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(wanted.st_dev), minor(wanted.st_dev),
                  static_cast<unsigned long long>(wanted.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> id >> kind) || kind == "->")
            continue; // a waiter, not a holder
        if (fields >> mode >> access >> pid >> where && where == file && pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

std::string CommandName(const std::string& procRoot, long pid) {
    std::string name;
    std::getline(std::ifstream(procRoot + "/" + std::to_string(pid) + "/comm"), name);
    return name.empty() ? "?" : name;
}

} // namespace

std::vector<TDeviceHolder> DeviceHolders(const std::string& path, const std::string& procRoot) {
    std::vector<TDeviceHolder> holders;
    struct stat wanted {};
    if (stat(path.c_str(), &wanted) != 0)
        return holders;
    const pid_t self = getpid();
    // The lock's holder is the one that keeps the device; others merely have it open.
    for (const long pid : LockHolders(wanted, procRoot))
        if (pid != self)
            holders.push_back({static_cast<int>(pid), CommandName(procRoot, pid)});
    if (!holders.empty())
        return holders;
    DIR* proc = opendir(procRoot.c_str());
    if (proc == nullptr)
        return holders;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string base = procRoot + "/" + entry->d_name;
        if (!HoldsFile(base + "/fd", wanted))
            continue;
        holders.push_back({static_cast<int>(pid), CommandName(procRoot, pid)});
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end(),
              [](const TDeviceHolder& a, const TDeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string DescribeHolders(const std::vector<TDeviceHolder>& holders) {
    if (holders.empty())
        return "in use by another program";
    std::string text = "in use by ";
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
    }
    return text;
}

} // namespace line
