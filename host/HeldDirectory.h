// A directory held open from the moment it was named. What is reached beneath it stays
// inside that directory whatever is later renamed, removed or swapped in under its path.
#pragma once

#include "host/FileId.h"

#include <memory>
#include <string>
#include <vector>

namespace host {

class THeldDirectory {
public:
    THeldDirectory() = default; // none: nothing lies beneath it
    // Holds the directory at path (O_PATH, the last name not followed); none when path
    // names no directory.
    static THeldDirectory Take(const std::string& path);

    bool Held() const { return FHeld != nullptr; }
    // The descriptor, or -1 when none is held. Valid while any copy lives.
    int Fd() const;
    // The path it was taken at, and its identity.
    const std::string& Path() const;
    TFileId Id() const;
    // Whether the path still leads to the held directory: false once it was renamed,
    // removed or replaced (by a link to another, too), or when none is held.
    bool StillAtPath() const;

private:
    struct THeld {
        int fd = -1;
        std::string path;
        TFileId id;
        ~THeld();
    };
    std::shared_ptr<const THeld> FHeld; // copies share the one descriptor
};

// Whether the directory dirFd is one of tops or lies anywhere beneath one, walking up by
// ".." from the directory itself (mount points included), never by a path.
bool LiesBeneath(int dirFd, const std::vector<TFileId>& tops);

} // namespace host
