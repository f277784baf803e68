// Where the host paths of a drive may lead, and which host files they never reach.
//
// A confined scope resolves every path beneath its root with the kernel's help: openat2
// with RESOLVE_BENEATH, or where the kernel has none (ENOSYS) a walk by directory
// descriptors that takes each component with O_NOFOLLOW and each symbolic link apart by
// hand. A path string is never checked first and used later: what is opened is what was
// resolved, so a link swapped in meanwhile cannot lead out.
#pragma once

#include "host/FileId.h"
#include "host/HeldDirectory.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace host {

// The program's own files: its settings file, the temporary files a write of it makes beside
// its target, and its trace file with the one that trace became (<name>.1). No command from
// the line lists or reaches them, by whatever name or link; to the pocket computer they are
// not there.
class TOwnFiles {
public:
    TOwnFiles() = default; // none: a drive of a test, a tool
    // The directories that hold them are held from here on: the files are known in them
    // by identity, wherever those directories are renamed to later.
    TOwnFiles(const std::string& settingsFile, const std::string& traceFile);

    // The own files as they are at one moment: they come and go (a save's temporary file, a
    // trace that grows into <name>.1), so a command takes this once and checks against it.
    class TNow {
    public:
        // Whether a file of this identity (links followed) is one of them.
        bool Holds(const struct stat& st) const;
        // Whether the entry name in the directory of identity dir is one of their places,
        // whether anything is there or not.
        bool HoldsPlace(const TFileId& dir, const char* name) const;

    private:
        friend class TOwnFiles;
        struct TPlace {
            TFileId dir;
            std::string name;
        };
        std::vector<TFileId> FFiles;
        std::vector<TPlace> FPlaces;
        std::vector<TFileId> FTemporaryDirs; // where a save's temporary files appear
    };
    TNow Now() const;
    bool Empty() const { return FPlaces.empty(); }
    // Whether the directory of identity dir holds an own file's directory, at any depth or
    // as that directory itself: moving it would move where they are.
    bool HeldBeneath(const TFileId& dir) const;

private:
    // An own file's place: its directory, held, and its name there. A directory that did
    // not exist when the files were named is looked up by its path when asked.
    struct THeldPlace {
        THeldDirectory dir;
        std::string dirPath;
        std::string name;
        bool temporaries; // a save's temporary files appear in dir
    };
    void AddPlace(const std::string& path, bool temporaries);
    std::vector<THeldPlace> FPlaces;
};

// A drive's reach: beneath root alone (links included), or anywhere when root is null; the
// own files are never reached when own is set. A root that no longer sits at its path
// (renamed, removed, replaced) reaches nothing (ENOENT). Nothing that lies in one of the
// read-only trees is changed there (EROFS), whichever way it was reached.
struct THostScope {
    const THeldDirectory* root = nullptr;
    const TOwnFiles* own = nullptr;
    // The own files as taken once for many calls (a rescan of every drive); else each call
    // takes them.
    const TOwnFiles::TNow* ownNow = nullptr;
    std::vector<THeldDirectory> readOnlyTrees;
};

// Opens the absolute path as openat(2) would with flags and mode (close-on-exec added). With
// a root, only a path that lies beneath it, every link resolved, is opened: anything that
// would lead out fails with EXDEV, as does a path that does not start with the root.
int OpenInScope(const THostScope& scope, const char* path, int flags, mode_t mode = 0);

// The two ways a confined open resolves relative beneath the directory rootFd, for tests
// that hold one against the other. The kernel's way fails with ENOSYS where it is missing.
int OpenBeneathByKernel(int rootFd, const char* relative, int flags, mode_t mode);
int OpenBeneathByWalk(int rootFd, const char* relative, int flags, mode_t mode);

// The directory part of a path and its last name: "/a/b" gives "/a" and "b", "/b" gives "/"
// and "b", a bare name "." and itself.
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The canonical absolute path of what fd is open on (its path as the kernel knows it).
std::string PathOfDescriptor(int fd);

} // namespace host
