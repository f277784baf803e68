// A stable device name in a temporary directory, as /dev/serial/by-id gives one: a symbolic
// link that a test points at one pty's slave and then, as a replugged adapter, at another's.
#pragma once

#include "tests/support/TempDir.h"

#include <climits>
#include <cstdio>
#include <string>

#include <unistd.h>

class TDeviceLink {
public:
    TDeviceLink() : FPath(FDir / "ttyLINK") {}
    const std::string& Path() const { return FPath; }
    // Replaces the link in one step, so the opener never finds it half made.
    bool Point(const std::string& target) const {
        const std::string temp = FDir / "ttyLINK.new";
        ::unlink(temp.c_str());
        return ::symlink(target.c_str(), temp.c_str()) == 0 &&
               std::rename(temp.c_str(), FPath.c_str()) == 0;
    }

    // As the name goes when the adapter is pulled. A link left to a gone pty could name a new
    // pty of some other program that gets the same number.
    void Remove() const { ::unlink(FPath.c_str()); }

private:
    TTempDir FDir;
    std::string FPath;
};

// What a descriptor of this process refers to ("/dev/pts/7", "/dev/null").
inline std::string DescriptorTarget(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}
