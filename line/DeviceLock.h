// A serial device for one program at a time, and the programs that hold one.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace line {

// Takes the open terminal fd for this process alone: an exclusive lock that every program
// opening the device this way respects (a privileged one too), then TIOCEXCL, which turns
// away other opens by unprivileged programs. 0, or -1 with errno: EBUSY when another holds
// the lock; nothing of the device has been changed then.
int LockDevice(int fd);
// Gives the device back (before close: a pseudo-terminal keeps TIOCEXCL past its close).
void UnlockDevice(int fd);

struct TDeviceHolder {
    int pid;
    std::string name; // the process's command name
};

// The other processes that hold path's device (or file): those with a lock on it, or else
// those that have it open, as far as this user may look into them; by ascending pid.
// procRoot: where proc is mounted (tests give a tree of their own).
std::vector<TDeviceHolder> DeviceHolders(const std::string& path,
                                         const std::string& procRoot = "/proc");
// Whether one of the descriptors in fdDir (a process's /proc/<pid>/fd) is that file.
bool HoldsFile(const std::string& fdDir, const struct stat& wanted);
// "in use by qevw (pid 1234)", or "in use by another program" when none can be seen.
std::string DescribeHolders(const std::vector<TDeviceHolder>& holders);

} // namespace line
