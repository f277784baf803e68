#include "app/service/InstanceLock.h"

#include "host/ProfileFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char RaiseRequest = 'R';
constexpr char RaisedReply = 'W';
constexpr char NoWindowReply = 'N';
// A holder writes its record right after it takes the lock; a reader that finds the lock
// taken but no record yet looks again within this.
constexpr auto SettleTime = 2s;
constexpr auto RetryPause = 20ms;

std::string Hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// FNV-1a: the name only tells files of one directory apart, so a short stable hash does.
unsigned long long NameHash(const std::string& name) {
    unsigned long long hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool Ours(const struct stat& st) {
    return st.st_uid == ::geteuid();
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The record as written: the pid's line, the program's line, then the settings file to the
// end (a file name may hold a newline).
std::optional<TInstanceRecord> ParseRecord(const std::string& text) {
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    TInstanceRecord record;
    char* end = nullptr;
    const std::string pid = text.substr(0, first);
    record.Pid = static_cast<int>(std::strtol(pid.c_str(), &end, 10));
    if (pid.empty() || *end != '\0' || record.Pid <= 0)
        return std::nullopt;
    record.Program = text.substr(first + 1, second - first - 1);
    record.SettingsFile = text.substr(second + 1);
    return record;
}

std::string ReadWhole(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

bool Alive(int pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A socket's address inside a directory held open: through the descriptor, so the directory
// is the one checked at start whatever its path names now, and the address stays short.
bool AddressIn(int dir, const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WaitReadable(int fd, steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

} // namespace

std::optional<TSettingsIdentity> IdentifySettings(const std::string& file) {
    // A link that leads nowhere (a loop, a missing directory) is known by its own name: the
    // program runs on it all the same (reading and writing nothing), and once.
    for (const std::optional<std::string>& name :
         {host::ProfileTarget(file), std::optional<std::string>(file)}) {
        if (!name)
            continue;
        const std::filesystem::path path(*name);
        const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return TSettingsIdentity{st.st_dev, st.st_ino, path.filename().string()};
    }
    return std::nullopt;
}

TInstanceLock::~TInstanceLock() {
    if (FListen >= 0) {
        ::close(FListen);
        ::unlinkat(FDir, (FName + ".sock").c_str(), 0);
    }
    // Removed while still locked: one who opened it meanwhile finds it gone once it has the
    // lock, and makes a new one.
    if (FLock >= 0) {
        ::unlinkat(FDir, (FName + ".lock").c_str(), 0);
        ::close(FLock);
    }
    if (FDir >= 0)
        ::close(FDir);
}

bool TInstanceLock::OpenDirectory(const char* xdgRuntimeDir, std::string& error) {
    const bool runtime = xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/';
    FPath =
        runtime ? std::string(xdgRuntimeDir) + "/qevw" : "/tmp/qevw-" + std::to_string(::geteuid());
    if (::mkdir(FPath.c_str(), 0700) != 0 && errno != EEXIST) {
        error = FPath + ": " + std::strerror(errno);
        return false;
    }
    // Not a link someone else left: under /tmp anyone could have made that name first.
    const int dir = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error = FPath + ": " + std::strerror(errno == ELOOP ? ENOTDIR : errno);
        return false;
    }
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !Ours(st) || (st.st_mode & 077) != 0) {
        ::close(dir);
        error = FPath + ": " + std::strerror(EPERM);
        return false;
    }
    FDir = dir;
    return true;
}

TInstanceLock::TTake TInstanceLock::TryTake(const TSettingsIdentity& identity,
                                            const TInstanceRecord& self, std::string& error) {
    FName = "s-" + Hex(identity.Device) + "-" + Hex(identity.Inode) + "-" +
            Hex(NameHash(identity.Name));
    const std::string lockName = FName + ".lock";
    if (FDir < 0) {
        error = "no directory for " + lockName;
        return TTake::Failed;
    }
    const auto deadline = steady_clock::now() + SettleTime;
    const auto fail = [&](const char* what) {
        error = FPath + "/" + lockName + ": " + what + ": " + std::strerror(errno);
        return TTake::Failed;
    };
    bool seenHeld = false;
    for (;;) {
        const int fd =
            ::openat(FDir, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail("open");
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {
            }, named{};
            // The lock of a file its holder removed on the way out locks nothing: start over.
            if (::fstat(fd, &held) == 0 &&
                ::fstatat(FDir, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameInode(held, named)) {
                FLock = fd;
                break;
            }
            ::close(fd);
            continue;
        }
        const int flockError = errno;
        std::optional<TInstanceRecord> holder = ParseRecord(ReadWhole(fd));
        ::close(fd);
        if (flockError != EWOULDBLOCK) {
            errno = flockError;
            return fail("flock");
        }
        // Held twice a moment apart: a reader's look at a lock left behind takes no longer.
        if (holder && Alive(holder->Pid) && seenHeld) {
            FHolder = std::move(*holder);
            return TTake::Held;
        }
        seenHeld = holder && Alive(holder->Pid);
        // Just taken, the record not written yet; or a reader's look at a left lock.
        if (steady_clock::now() > deadline) {
            errno = EWOULDBLOCK;
            return fail("flock");
        }
        std::this_thread::sleep_for(RetryPause);
    }
    // The lock is ours: whatever socket is there was left by one that died.
    const std::string sockName = FName + ".sock";
    ::unlinkat(FDir, sockName.c_str(), 0);
    sockaddr_un address{};
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || !AddressIn(FDir, sockName, address) ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        const int saved = errno;
        if (listener >= 0)
            ::close(listener);
        errno = saved;
        error = FPath + "/" + sockName + ": " + std::strerror(errno);
        return TTake::Failed; // the lock alone still keeps a second away
    }
    FListen = listener;
    // The record last: once it can be read, the socket answers.
    const std::string record =
        std::to_string(self.Pid) + "\n" + self.Program + "\n" + self.SettingsFile;
    if (::ftruncate(FLock, 0) != 0 ||
        ::pwrite(FLock, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
        return fail("write");
    return TTake::Taken;
}

void TInstanceLock::Answer(const std::function<bool()>& raise) {
    if (FListen < 0)
        return;
    for (;;) {
        const int peer = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: nothing more waits
        }
        ucred credentials{};
        socklen_t size = sizeof credentials;
        char request = 0;
        // The directory is this user's alone; the peer's identity is checked all the same.
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
            credentials.uid == ::geteuid() && WaitReadable(peer, steady_clock::now() + 200ms) &&
            ::recv(peer, &request, 1, 0) == 1 && request == RaiseRequest) {
            const char reply = raise() ? RaisedReply : NoWindowReply;
            [[maybe_unused]] const ssize_t sent = ::send(peer, &reply, 1, MSG_NOSIGNAL);
        }
        ::close(peer);
    }
}

TInstanceLock::TRaise TInstanceLock::AskRaise(std::chrono::milliseconds within) {
    const auto deadline = steady_clock::now() + within;
    sockaddr_un address{};
    if (FDir < 0 || !AddressIn(FDir, FName + ".sock", address))
        return TRaise::NoAnswer;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return TRaise::NoAnswer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            char reply = 0;
            const bool answered = ::send(fd, &RaiseRequest, 1, MSG_NOSIGNAL) == 1 &&
                                  WaitReadable(fd, deadline) && ::recv(fd, &reply, 1, 0) == 1;
            ::close(fd);
            if (!answered)
                return TRaise::NoAnswer;
            return reply == RaisedReply ? TRaise::Raised : TRaise::NoWindow;
        }
        ::close(fd);
        if (steady_clock::now() > deadline)
            return TRaise::NoAnswer;
        std::this_thread::sleep_for(RetryPause);
    }
}

std::vector<TInstanceRecord> TInstanceLock::Running() const {
    std::vector<TInstanceRecord> records;
    for (auto& [name, record] : Live())
        records.push_back(std::move(record));
    return records;
}

int TInstanceLock::Others() const {
    // Our own by its lock file, not its pid: a pid says nothing of which lock it holds.
    const std::string own = FLock >= 0 ? FName + ".lock" : std::string();
    int others = 0;
    for (const auto& [name, record] : Live())
        others += name != own ? 1 : 0;
    return others;
}

std::vector<std::pair<std::string, TInstanceRecord>> TInstanceLock::Live() const {
    std::vector<std::pair<std::string, TInstanceRecord>> records;
    if (FDir < 0)
        return records;
    const int listing = ::openat(FDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return records;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0)
            continue;
        const int fd = ::openat(FDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A lock nobody holds is one left behind: its record names no one now.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Ours(st) &&
            ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            if (std::optional<TInstanceRecord> record = ParseRecord(ReadWhole(fd)))
                records.emplace_back(name, std::move(*record));
        ::close(fd);
    }
    ::closedir(dir);
    return records;
}
