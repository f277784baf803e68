#include "line/TerminalSession.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace line {

namespace {

// The kernel's encoding of a device number in /proc/<pid>/stat's tty_nr.
unsigned long TtyNumber(dev_t device) {
    const unsigned long maj = major(device), min = minor(device);
    return (min & 0xffUL) | ((maj & 0xfffUL) << 8) | ((min & ~0xffUL) << 12);
}

// The session and controlling terminal of a process from its stat line; the command name
// in parentheses may hold blanks and parentheses, so the fields are read after the last ')'.
bool SessionAndTerminal(const std::string& statFile, long& session, unsigned long& tty) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0, group = 0;
    long ttyNumber = 0;
    if (!(fields >> state >> parent >> group >> session >> ttyNumber))
        return false;
    tty = static_cast<unsigned long>(ttyNumber);
    return true;
}

// Whether the process, whose controlling terminal has our terminal's number, has that very
// terminal: another devpts instance (a container's, a chroot's) numbers its ptys alike, so
// the process must hold ours open. A process whose descriptors cannot be read is taken to
// have it: a terminal is left alone when in doubt.
bool HasTerminal(const std::string& fdDir, const struct stat& terminal) {
    DIR* dir = opendir(fdDir.c_str());
    if (dir == nullptr)
        return true;
    bool has = false;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] != '.' && ::stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 &&
            st.st_dev == terminal.st_dev && st.st_ino == terminal.st_ino) {
            has = true;
            break;
        }
    }
    closedir(dir);
    return has;
}

std::string Program(const std::string& procRoot, long pid) {
    std::string name;
    std::getline(std::ifstream(procRoot + "/" + std::to_string(pid) + "/comm"), name);
    return name;
}

} // namespace

// Every other session's, found in the processes' stat lines.
std::optional<TTerminalSession> OtherSessionOf(const struct stat& st, const std::string& procRoot) {
    if (!S_ISCHR(st.st_mode))
        return std::nullopt;
    const unsigned long wanted = TtyNumber(st.st_rdev);
    DIR* proc = opendir(procRoot.c_str());
    if (proc == nullptr)
        return std::nullopt;
    std::optional<TTerminalSession> found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        long session = 0;
        unsigned long tty = 0;
        const std::string process = procRoot + "/" + entry->d_name;
        if (!SessionAndTerminal(process + "/stat", session, tty) || tty != wanted || tty == 0 ||
            !HasTerminal(process + "/fd", st))
            continue;
        found = TTerminalSession{static_cast<int>(session), Program(procRoot, session)};
        if (session == pid)
            break; // the leader itself: no better answer to come
    }
    closedir(proc);
    return found;
}

std::optional<TTerminalSession> OwnSession(int fd, const std::string& procRoot) {
    if (const pid_t own = tcgetsid(fd); own > 0)
        return TTerminalSession{own, Program(procRoot, own)};
    return std::nullopt;
}

std::optional<TTerminalSession> TerminalSession(int fd, const std::string& procRoot) {
    if (auto own = OwnSession(fd, procRoot))
        return own;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return OtherSessionOf(st, procRoot);
}

std::optional<TTerminalSession> TerminalSessionAt(const std::string& path,
                                                  const std::string& procRoot) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt; // the open says why
    return OtherSessionOf(st, procRoot);
}

} // namespace line
