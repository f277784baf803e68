// A host file's identity: the same file under every name and through every link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace host {

struct TFileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const TFileId&) const = default;
};

inline TFileId FileIdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

} // namespace host
