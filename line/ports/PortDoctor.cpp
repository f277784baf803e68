/*
 * Gathers facts about one device node and turns them into findings, each with a verdict and, where
 * something can be done, a fix. CheckPort drives it: it stats the node, stops early if there is no
 * character device to examine, and otherwise runs the remaining checks in a fixed order, appending
 * to one report. The helpers read their facts from the TPortView they are given or from paths
 * taken out of it, so SystemPortView must fill in the identity first. CanServe and FormatReport
 * then work from the findings alone.
 */
#include "line/ports/PortDoctor.h"

#include "line/DeviceLock.h"
#include "line/LatencyTimer.h"
#include "line/ports/PortDiagnosis.h"
#include "line/ports/UdevRule.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace line {

namespace fs = std::filesystem;

namespace {

struct TGroupEntry {
    std::string Name;
    gid_t Gid = 0;
    std::vector<std::string> Members;
};

// Parses group file lines of the form name:password:gid:members. "dialout:x:20:ann,bob" gives Name
// dialout, Gid 20 and two members; "root:x:0:" splits into only three fields, since getline yields
// nothing after a final colon, and gets no members.
std::vector<TGroupEntry> ReadGroups(const std::string& file) {
    std::vector<TGroupEntry> groups;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');)
            fields.push_back(field);
        char* end = nullptr;
        const unsigned long gid = fields.size() < 3 ? 0 : std::strtoul(fields[2].c_str(), &end, 10);
        // The size test must come first: on a short line strtoul was not called and end is still
        // null. A gid with trailing non-digits drops the line.
        if (fields.size() < 3 || fields[2].empty() || *end != '\0')
            continue;
        TGroupEntry entry{fields[0], static_cast<gid_t>(gid), {}};
        if (fields.size() > 3) {
            std::stringstream members(fields[3]);
            for (std::string member; std::getline(members, member, ',');)
                entry.Members.push_back(member);
        }
        groups.push_back(entry);
    }
    return groups;
}

// A gid the file does not name appears as its number, so the report still says which group is
// meant.
std::string GroupName(const std::vector<TGroupEntry>& groups, gid_t gid) {
    for (const TGroupEntry& group : groups)
        if (group.Gid == gid)
            return group.Name;
    return std::to_string(gid);
}

bool InDatabase(const std::vector<TGroupEntry>& groups, gid_t gid, const TPortView& view) {
    if (gid == view.PrimaryGid)
        return true;
    for (const TGroupEntry& group : groups)
        if (group.Gid == gid &&
            std::find(group.Members.begin(), group.Members.end(), view.User) != group.Members.end())
            return true;
    return false;
}

// Writes the mode as ls does: the mask starts at the owner's read bit, 0400, and moves right once
// per letter, so a character device with mode 0660 becomes "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISREG(mode) ? "-" : "?";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
    return text;
}

std::string Names(const std::vector<TDeviceHolder>& processes) {
    std::string text;
    for (const TDeviceHolder& process : processes)
        text += (text.empty() ? "" : ", ") + process.name + " (pid " + std::to_string(process.pid) +
                ")";
    return text;
}

bool Named(const std::vector<TDeviceHolder>& processes, const std::string& name) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const TDeviceHolder& p) { return p.name == name; });
}

// The verdict rests on the node's bits and the identity in the view; the group file supplies the
// group's name and decides which fix is offered. For a node owned by root:dialout with mode 0660,
// a user whose login has dialout gets Ok, one whom only the group file lists is told to log in
// again, and one listed nowhere is told to run usermod.
TFinding CheckAccess(const struct stat& node, const TPortView& view) {
    const std::vector<TGroupEntry> groups = ReadGroups(view.GroupFile);
    const std::string group = GroupName(groups, node.st_gid);
    const std::string fact = ModeText(node.st_mode) + " owner " +
                             (node.st_uid == view.Uid ? view.User : std::to_string(node.st_uid)) +
                             ", group " + group;
    const bool member =
        node.st_gid == view.PrimaryGid ||
        std::find(view.Groups.begin(), view.Groups.end(), node.st_gid) != view.Groups.end();
    // Both read and write must be granted by the same class of bits; read alone does not count as
    // access.
    const auto all = [&](mode_t bits) { return (node.st_mode & bits) == bits; };
    if (view.Uid == 0 || (node.st_uid == view.Uid && all(S_IRUSR | S_IWUSR)) ||
        (node.st_uid != view.Uid && member && all(S_IRGRP | S_IWGRP)) || all(S_IROTH | S_IWOTH))
        return {
            ECheck::Access, EVerdict::Ok, fact + ": " + view.User + " may read and write it", {}};
    // Joining the node's group would not help here: the kernel judges an owner by the owner bits
    // alone, and a group without both bits gives its members nothing. The node's group or mode has
    // to change instead.
    if (node.st_uid == view.Uid || !all(S_IRGRP | S_IWGRP))
        return {ECheck::Access, EVerdict::Blocks,
                fact + ": " + view.User + " may not read and write it",
                "give it a group that may: a udev rule with GROUP=\"dialout\", MODE=\"0660\""};
    // Group changes reach a process only through a new login, so a user added a moment ago is
    // listed in the file while view.Groups still lacks the gid.
    if (InDatabase(groups, node.st_gid, view))
        return {ECheck::Access, EVerdict::Blocks,
                fact + ": " + view.User + " is in the group " + group +
                    " since this login began, so this login is not",
                "log out and in again (or start a shell with: newgrp " + group + ")"};
    return {ECheck::Access, EVerdict::Blocks,
            fact + ": " + view.User + " is not in the group " + group,
            "sudo usermod -aG " + group + " " + view.User + ", then log out and in again"};
}

// The processes whose controlling terminal is the device (a getty or a login on it) and
// that have it open: the terminal number alone does not tell a container's ptys apart.
std::vector<TDeviceHolder> Sessions(const struct stat& device, const std::string& procRoot) {
    std::vector<TDeviceHolder> found;
    std::error_code error;
    for (const auto& process : fs::directory_iterator(procRoot, error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(process.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid pgrp session tty_nr ...": the name may hold blanks and ')'.
        const auto close = stat.rfind(')');
        const auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos || open > close)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0, group = 0, session = 0;
        unsigned long tty = 0;
        // A tty of 0 means the process has no controlling terminal.
        if (!(fields >> state >> ppid >> group >> session >> tty) || tty == 0)
            continue;
        // The kernel packs the number with the major in bits 8 to 19 and the minor split over bits
        // 0 to 7 and 20 to 31. For 188:0 the field is 48128, and 48128 >> 8 is 188. For 188:300 it
        // is 0x10bc2c: the low byte gives 0x2c, the shifted high part 0x100, together 300.
        const unsigned int major = (tty >> 8) & 0xfff;
        const unsigned int minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
        // The descriptor scan is the costly half, so it runs only for processes whose terminal
        // number already matches.
        if (makedev(major, minor) == device.st_rdev && HoldsFile(process.path() / "fd", device))
            found.push_back({std::stoi(pid), stat.substr(open + 1, close - open - 1)});
    }
    // Directory order is not guaranteed; sorting by pid keeps the report's wording stable.
    std::sort(found.begin(), found.end(),
              [](const TDeviceHolder& a, const TDeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

// A UUCP lock file (LCK..ttyUSB0) as minicom, cu and others leave it: the pid in text, or
// as a binary int in the old form.
void CheckLockFiles(const std::string& node, const TPortView& view, TPortReport& report) {
    const std::string name = "LCK.." + fs::path(node).filename().string();
    for (const std::string& dir : view.LockDirs) {
        const std::string file = dir + "/" + name;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long pid = 0;
        if (content.size() == sizeof(int)) {
            int binary = 0;
            std::memcpy(&binary, content.data(), sizeof binary);
            pid = binary;
        } else {
            // strtol skips the blanks that pad the pid in the text form.
            pid = std::strtol(content.c_str(), nullptr, 10);
        }
        std::error_code error;
        // A lock blocks only while its pid exists under ProcRoot; otherwise it is a note, which
        // does not stop the port from being served.
        if (pid > 0 && fs::exists(view.ProcRoot + "/" + std::to_string(pid), error)) {
            std::string command;
            std::getline(std::ifstream(view.ProcRoot + "/" + std::to_string(pid) + "/comm"),
                         command);
            report.Findings.push_back({ECheck::LockFile, EVerdict::Blocks,
                                       file + " says " + (command.empty() ? "a program" : command) +
                                           " (pid " + std::to_string(pid) + ") uses the port",
                                       "close that program"});
        } else {
            report.Findings.push_back(
                {ECheck::LockFile, EVerdict::Note,
                 file + " is left from pid " + std::to_string(pid) + ", which is gone",
                 "sudo rm " + file});
        }
        // The first lock file found decides. Where /var/lock is a link to /run/lock, going on
        // would report the same file twice.
        return;
    }
    report.Findings.push_back({ECheck::LockFile, EVerdict::Ok, "no lock file names it", {}});
}

// Adds exactly one finding, never a blocking one: a high timer slows the port but does not prevent
// serving it.
void CheckLatency(const std::string& device, const TPortView& view, TPortReport& report) {
    const std::string file = LatencyTimerFile(view.SysRoot, device);
    std::ifstream in(file);
    int value = -1;
    if (!in) {
        report.Findings.push_back(
            {ECheck::Latency, EVerdict::Ok, "no latency timer (not an FTDI adapter)", {}});
        return;
    }
    in >> value;
    if (value <= 1) {
        report.Findings.push_back(
            {ECheck::Latency, EVerdict::Ok, "latency timer " + std::to_string(value) + " ms", {}});
        return;
    }
    // access asks with the real user id, the same identity that SystemPortView records.
    const bool writable = ::access(file.c_str(), W_OK) == 0;
    report.Findings.push_back(
        {ECheck::Latency, EVerdict::Note,
         "latency timer " + std::to_string(value) + " ms, " +
             (writable ? "lowered to 1 ms while qevw holds the port"
                       : "which qevw may not lower: each block waits for it"),
         writable ? std::string() : "the udev rule that sets it: qevwd --udev-rule " + device});
}

} // namespace

bool TPortReport::CanServe() const {
    return std::none_of(Findings.begin(), Findings.end(),
                        [](const TFinding& f) { return f.Verdict == EVerdict::Blocks; });
}

// Null means the check was not made, as for the checks after Device when CheckPort returns early.
const TFinding* TPortReport::Find(ECheck check) const {
    for (const TFinding& finding : Findings)
        if (finding.Check == check)
            return &finding;
    return nullptr;
}

TPortView SystemPortView(std::vector<TSerialPortInfo> ports) {
    TPortView view;
    view.Uid = ::getuid();
    // Only a fallback: the user database's gid replaces it below when the user has an entry there.
    view.PrimaryGid = ::getgid();
    // Added by hand because getgroups need not include the process's own gid; a duplicate does no
    // harm in a membership search.
    view.Groups.push_back(::getgid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        // The second call may return fewer groups than the first announced, or -1 if the set grew
        // in between; the resize drops the unfilled entries, which would otherwise read as gid 0.
        groups.resize(static_cast<std::size_t>(std::max(got, 0)));
        view.Groups.insert(view.Groups.end(), groups.begin(), groups.end());
    }
    if (const passwd* user = ::getpwuid(view.Uid)) {
        view.User = user->pw_name;
        view.PrimaryGid = user->pw_gid;
    } else {
        // A user id without a database entry, as in some containers, is shown as its number.
        view.User = std::to_string(view.Uid);
    }
    view.Ports = std::move(ports);
    return view;
}

TPortReport CheckPort(const std::string& device, const TPortView& view) {
    TPortReport report{device, {}};
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0) {
        // Saved at once, since the string work that follows may overwrite errno.
        const int error = errno;
        std::string known;
        for (const TSerialPortInfo& port : view.Ports)
            known += (known.empty() ? "" : ", ") + port.Path;
        report.Findings.push_back(
            {ECheck::Device, EVerdict::Blocks, device + ": " + std::strerror(error),
             known.empty() ? "plug the adapter in; this system has no serial device now"
                           : "plug the adapter in, or name one this system has: " + known});
        return report;
    }
    // May be null for a node that the port list does not know; the uses below test for that.
    const TSerialPortInfo* port = FindPort(device, view.Ports);
    if (!S_ISCHR(node.st_mode)) {
        report.Findings.push_back({ECheck::Device, EVerdict::Blocks,
                                   device + " is not a character device", "name a serial device"});
        return report;
    }
    report.Findings.push_back({ECheck::Device,
                               EVerdict::Ok,
                               device + " is there (" + std::to_string(major(node.st_rdev)) + ":" +
                                   std::to_string(minor(node.st_rdev)) +
                                   (port ? ", " + port->Description() : "") + ")",
                               {}});
    report.Findings.push_back(CheckAccess(node, view));

    const std::vector<TDeviceHolder> holders = DeviceHolders(device, view.ProcRoot);
    if (holders.empty()) {
        report.Findings.push_back(
            {ECheck::Holders, EVerdict::Ok, "no other program has it open (of those visible)", {}});
    } else {
        // One fix is given even with several holders; ModemManager is looked for before brltty,
        // and any other holder gets the general advice.
        std::string fix = "close that program";
        if (Named(holders, "ModemManager"))
            fix = "tell ModemManager to leave it alone: qevwd --udev-rule " + device;
        else if (Named(holders, "brltty"))
            fix = "without a braille display: sudo apt remove brltty";
        report.Findings.push_back(
            {ECheck::Holders, EVerdict::Blocks, "in use by " + Names(holders), fix});
    }
    std::error_code error;
    const auto real = fs::canonical(device, error);
    CheckLockFiles(error ? device : real.string(), view, report);

    const std::vector<TDeviceHolder> sessions = Sessions(node, view.ProcRoot);
    if (sessions.empty()) {
        report.Findings.push_back(
            {ECheck::Session, EVerdict::Ok, "no login or getty runs on it", {}});
    } else {
        // A substring test, so that agetty and mingetty count as well.
        const bool getty = std::any_of(sessions.begin(), sessions.end(), [](const auto& p) {
            return p.name.find("getty") != std::string::npos;
        });
        const std::string name = (error ? fs::path(device) : real).filename().string();
        report.Findings.push_back(
            {ECheck::Session, EVerdict::Blocks, "its terminal's session: " + Names(sessions),
             getty ? "sudo systemctl disable --now serial-getty@" + name + ".service"
                   : "log out of the session on it"});
    }

    // Without USB ids, or without a list entry at all, a running ModemManager is reported as
    // leaving the port alone.
    const bool usb = port != nullptr && !port->VendorId.empty();
    if (!ProcessRuns("ModemManager", view.ProcRoot))
        report.Findings.push_back(
            {ECheck::ModemManager, EVerdict::Ok, "ModemManager does not run", {}});
    else if (!usb || port->ModemManagerIgnores)
        report.Findings.push_back(
            {ECheck::ModemManager, EVerdict::Ok, "ModemManager runs and leaves it alone", {}});
    else
        report.Findings.push_back(
            {ECheck::ModemManager, EVerdict::Note,
             "ModemManager runs and may probe the adapter when it is plugged in",
             "qevwd --udev-rule " + device});

    if (port != nullptr && BrlttyClaims(*port) && BrlttyPresent(view.Root, view.ProcRoot))
        report.Findings.push_back({ECheck::Brltty, EVerdict::Note,
                                   "brltty is installed and takes adapters of this kind",
                                   "without a braille display: sudo apt remove brltty"});
    else
        report.Findings.push_back({ECheck::Brltty, EVerdict::Ok, "brltty does not take it", {}});

    CheckLatency(device, view, report);
    return report;
}

std::string FormatReport(const TPortReport& report) {
    // Indexed by the numeric value of ECheck, so the order must follow the enum, and a new check
    // needs its name here. Inside this function the array hides the helper of the same name.
    static constexpr const char* Names[] = {"device",  "access",       "holders", "lock file",
                                            "session", "ModemManager", "brltty",  "latency"};
    std::string text;
    for (const TFinding& finding : report.Findings) {
        // The labels are padded to six characters to line up the check names, as in "FAIL
        // holders: in use by minicom (pid 812); fix: close that program".
        text += finding.Verdict == EVerdict::Ok     ? "ok    "
                : finding.Verdict == EVerdict::Note ? "note  "
                                                    : "FAIL  ";
        text += std::string(Names[static_cast<int>(finding.Check)]) + ": " + finding.Fact;
        if (!finding.Fix.empty())
            text += "; fix: " + finding.Fix;
        text += "\n";
    }
    text += report.CanServe() ? report.Device + " can be served\n"
                              : report.Device + " cannot be served\n";
    return text;
}

} // namespace line
