/*
 * Opens host paths so that they cannot leave a held root directory, and works out which files on
 * the host are the program's own. OpenInScope cuts an absolute path down to the part below the
 * root, checks that the root still sits at its path, and passes that part to openat2, or to a walk
 * by descriptors when the kernel lacks the call. TOwnFiles keeps places, each a directory and a
 * name, from its construction on. Now turns them into file identities at the moment of asking, and
 * the resulting TNow answers from that snapshot without touching the disk again.
 */
#include "host/HostScope.h"

#include "host/ProfileFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

namespace {

// The names of a relative path in order, without empty ones and ".".
std::deque<std::string> Components(std::string_view path) {
    // ".." is kept, as what it undoes is known only once the links before it are resolved:
    // "a//./b/../c" gives "a", "b", "..", "c".
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The part of path below root ("." for root itself), or nothing when path does not start
// with root as a whole directory.
std::optional<std::string> BelowRoot(std::string_view root, std::string_view path) {
    // A root of "/" alone keeps its slash; "/data/" is compared as "/data".
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    if (root.empty() || path.substr(0, root.size()) != root)
        return std::nullopt;
    // Below "/" the rest of "/etc" is "etc", with no slash in front, so the boundary test leaves
    // that root out.
    std::string_view rest = path.substr(root.size());
    if (root != "/" && !rest.empty() && rest.front() != '/')
        return std::nullopt; // "/data2" is not below "/data"
    // Every leading slash must go: "/data//x" would otherwise give "/x", which both openers refuse
    // as absolute.
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    return std::string(rest.empty() ? "." : rest);
}

bool Contains(const std::vector<TFileId>& ids, const TFileId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    // "/b" has its only slash at 0, where the plain cut would give an empty directory part.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

TOwnFiles::TOwnFiles(const std::string& settingsFile, const std::string& traceFile) {
    if (!settingsFile.empty()) {
        AddPlace(settingsFile, true);
        // A settings file that is a link is written at its target, with its temporaries.
        if (const std::optional<std::string> target = ProfileTarget(settingsFile))
            AddPlace(*target, true);
    }
    if (!traceFile.empty()) {
        AddPlace(traceFile, false);
        AddPlace(traceFile + ".1", false);
    }
}

void TOwnFiles::AddPlace(const std::string& path, bool temporaries) {
    auto [dir, name] = SplitPath(path);
    // Taken before dir is moved into the place below.
    THeldDirectory held = THeldDirectory::Take(dir);
    FPlaces.push_back({std::move(held), std::move(dir), std::move(name), temporaries});
}

TOwnFiles::TNow TOwnFiles::Now() const {
    TNow now;
    struct stat st {};
    for (const THeldPlace& place : FPlaces) {
        // The held directory itself, wherever it went; one made later only by its path.
        const int fd = place.dir.Held()
                           ? ::openat(place.dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : ::open(place.dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            continue;
        }
        const TFileId dir = FileIdOf(st);
        // Recorded before the file is looked for, so that HoldsPlace also knows a name under which
        // nothing exists yet.
        now.FPlaces.push_back({dir, place.name});
        // Flags of 0 follow links: the identity kept is that of the file a link leads to.
        if (::fstatat(fd, place.name.c_str(), &st, 0) == 0)
            now.FFiles.push_back(FileIdOf(st));
        // Two places may share a directory, as a settings link and its target beside it do; its
        // entries are read once.
        if (!place.temporaries || Contains(now.FTemporaryDirs, dir)) {
            ::close(fd);
            continue;
        }
        now.FTemporaryDirs.push_back(dir);
        // On success the stream owns fd and closedir closes it; on failure fd is still ours to
        // close.
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(stream))
            if (IsProfileTemporaryName(entry->d_name) &&
                ::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                now.FFiles.push_back(FileIdOf(st));
        ::closedir(stream);
    }
    return now;
}

bool TOwnFiles::HeldBeneath(const TFileId& dir) const {
    const std::vector<TFileId> tops{dir};
    for (const THeldPlace& place : FPlaces) {
        if (place.dir.Held() && LiesBeneath(place.dir.Fd(), tops))
            return true;
        struct stat st {};
        if (!place.dir.Held() && ::stat(place.dirPath.c_str(), &st) == 0 && FileIdOf(st) == dir)
            return true;
    }
    return false;
}

bool TOwnFiles::TNow::Holds(const struct stat& st) const {
    return Contains(FFiles, FileIdOf(st));
}

bool TOwnFiles::TNow::HoldsPlace(const TFileId& dir, const char* name) const {
    for (const TPlace& place : FPlaces)
        if (place.dir == dir && place.name == name)
            return true;
    // A temporary file is known by the form of its name, so one that appeared after the snapshot
    // is matched too.
    return Contains(FTemporaryDirs, dir) && IsProfileTemporaryName(name);
}

int OpenBeneathByKernel(int rootFd, const char* relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a mode given without O_CREAT, where openat would ignore it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0u;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty path would be ENOENT; "." opens the root itself.
    const char* path = relative[0] == '\0' ? "." : relative;
    // EAGAIN: a rename elsewhere raced the lookup, which the kernel will not vouch for.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // Attempts run from 0 to 32, so after 33 calls the last EAGAIN or EINTR goes to the
        // caller.
        if ((errno != EAGAIN && errno != EINTR) || attempt >= 32)
            return -1;
    }
}

int OpenBeneathByWalk(int rootFd, const char* relative, int flags, mode_t mode) {
    if (relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    std::deque<std::string> parts = Components(relative);
    std::vector<int> below; // the directories walked into below the root, innermost last
    // Closes the walked directories on every return; rootFd is never in the list and stays the
    // caller's.
    struct TCloseAll {
        std::vector<int>& fds;
        ~TCloseAll() {
            for (const int fd : fds)
                ::close(fd);
        }
    } closeAll{below};
    const auto at = [&] { return below.empty() ? rootFd : below.back(); };
    // O_CREAT|O_EXCL never follows a last link, as O_NOFOLLOW does not.
    const bool followLast =
        (flags & O_NOFOLLOW) == 0 && ((flags & O_CREAT) == 0 || (flags & O_EXCL) == 0);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        // Steps back to the descriptor it came from instead of opening "..", so a directory moved
        // during the walk cannot lead above the root. "a/../b" looks up "b" in the root;
        // "a/../../b" fails.
        if (part == "..") {
            if (below.empty()) {
                errno = EXDEV;
                return -1;
            }
            ::close(below.back());
            below.pop_back();
            continue;
        }
        const bool last = parts.empty();
        struct stat st {};
        // A failed look is not reported here: the open further down meets the same name and sets
        // errno.
        if (::fstatat(at(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            (!last || followLast)) {
            // The count covers the whole path, so links that lead to each other end at the 41st.
            if (++links > 40) {
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(at(), part.c_str(), target, sizeof target - 1);
            if (n < 0)
                return -1;
            target[n] = '\0';
            if (target[0] == '/') {
                errno = EXDEV; // an absolute link starts outside, as the kernel's lookup says
                return -1;
            }
            // The target's names take the link's place and start from the directory that holds it:
            // "l/x" with l leading to "../d" goes on as "..", "d", "x".
            std::deque<std::string> spliced = Components(target);
            parts.insert(parts.begin(), spliced.begin(), spliced.end());
            continue;
        }
        // O_NOFOLLOW: a link swapped in since the look fails the open instead of leading out.
        if (!last) {
            // O_PATH needs no read permission on the directories passed through, just as an
            // ordinary lookup does not.
            const int fd =
                ::openat(at(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return -1;
            below.push_back(fd);
            continue;
        }
        // The caller's flags and mode apply to the last name alone.
        return ::openat(at(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    // Reached when no name is left, as for "." or "a/..": the directory arrived at is opened
    // itself.
    return ::openat(at(), ".", flags | O_CLOEXEC, mode);
}

int OpenInScope(const THostScope& scope, const char* path, int flags, mode_t mode) {
    // Only the root counts here; neither own nor readOnlyTrees is looked at.
    if (scope.root == nullptr)
        return ::open(path, flags | O_CLOEXEC, mode);
    // Compares text only: below "/data", "/data/../etc" gives "../etc", which the openers then
    // refuse with EXDEV.
    const std::optional<std::string> relative = BelowRoot(scope.root->Path(), path);
    if (!relative) {
        errno = EXDEV;
        return -1;
    }
    // Beneath the directory held since the drive was given it; once its path leads
    // elsewhere the drive reaches nothing, not what now sits there.
    if (!scope.root->StillAtPath()) {
        errno = ENOENT;
        return -1;
    }
    const int rootFd = scope.root->Fd();
    int fd = OpenBeneathByKernel(rootFd, relative->c_str(), flags, mode);
    // Only a missing call leads to the walk; any other error, EXDEV included, is the answer.
    if (fd < 0 && errno == ENOSYS)
        fd = OpenBeneathByWalk(rootFd, relative->c_str(), flags, mode);
    return fd;
}

std::string PathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0)
        return {};
    // readlink writes no terminator, so the length comes from its result.
    return std::string(target, static_cast<std::size_t>(n));
}

} // namespace host
