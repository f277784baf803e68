// Whether a serial port can be served, and what to do where it cannot: the device there,
// its owner, group and mode against the user's groups, who holds it, whether a login or
// getty runs on it, ModemManager and brltty, the latency timer. Each finding comes with the
// fact it rests on and its fix. The facts come from a view of the system that tests replace
// (a /proc, a sysfs, a group file and an identity of their own).
#pragma once

#include "line/ports/SerialPortList.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace line {

// Where the facts come from, and who asks.
struct TPortView {
    std::string ProcRoot = "/proc";
    std::string SysRoot = "/sys";
    std::string Root = "/"; // where brltty's files would be
    std::string GroupFile = "/etc/group";
    std::vector<std::string> LockDirs{"/run/lock", "/var/lock"};
    uid_t Uid = 0;
    std::string User;
    gid_t PrimaryGid = 0;               // the user's group in the user database
    std::vector<gid_t> Groups;          // this login's groups: the process's gid and getgroups()
    std::vector<TSerialPortInfo> Ports; // what udev knows of the system's serial devices
};

// This process's identity and the system's own files; ports as the caller listed them.
TPortView SystemPortView(std::vector<TSerialPortInfo> ports);

enum class ECheck { Device, Access, Holders, LockFile, Session, ModemManager, Brltty, Latency };
enum class EVerdict {
    Ok,
    Note,  // the port can be served, but something is worth changing
    Blocks // the port cannot be served until the fix is made
};

struct TFinding {
    ECheck Check;
    EVerdict Verdict;
    std::string Fact;
    std::string Fix; // empty when there is nothing to do
};

struct TPortReport {
    std::string Device;
    std::vector<TFinding> Findings;
    bool CanServe() const;
    const TFinding* Find(ECheck check) const;
};

TPortReport CheckPort(const std::string& device, const TPortView& view);

// One line per finding ("ok", "note" or "FAIL", the check, the fact, the fix), then the verdict.
std::string FormatReport(const TPortReport& report);

} // namespace line
