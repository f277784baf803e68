/*
 * Appends text to a size-limited file and moves it aside when the next text would not fit. SetFile
 * chooses the path and opens it; Append checks the size, writes, and reopens where needed. The
 * public methods take FLock, and the helpers ending in Locked expect it held, as the mutex is not
 * recursive.
 */
#include "monitor/TraceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

TTraceFile::~TTraceFile() {
    std::lock_guard lock(FLock);
    CloseLocked();
}

bool TTraceFile::SetFile(const std::string& path, std::uint64_t limit) {
    std::lock_guard lock(FLock);
    CloseLocked();
    FPath = path;
    FLimit = limit > 0 ? limit : DefaultLimit;
    FError.clear();
    FReported = false;
    if (path.empty())
        return true;
    if (!OpenLocked(false)) {
        // FError already holds the path as text, so clearing it here only stops Append from
        // trying.
        FPath.clear();
        return false;
    }
    return true;
}

bool TTraceFile::Active() const {
    std::lock_guard lock(FLock);
    return FFd >= 0;
}

std::string TTraceFile::Path() const {
    std::lock_guard lock(FLock);
    return FPath;
}

std::string TTraceFile::Error() const {
    std::lock_guard lock(FLock);
    return FError;
}

bool TTraceFile::OpenLocked(bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    FFd = ::open(FPath.c_str(), flags, 0644);
    if (FFd < 0)
        return FailLocked("open");
    struct stat st {};
    // Bytes already in the file count towards the limit.
    FSize = ::fstat(FFd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void TTraceFile::CloseLocked() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

bool TTraceFile::FailLocked(const char* what) {
    // Reads errno, so call it straight after the call that failed.
    FError = FPath + ": " + what + ": " + std::strerror(errno);
    if (!FReported)
        std::fprintf(stderr, "trace file %s\n", FError.c_str());
    FReported = true;
    return false;
}

bool TTraceFile::Append(std::string_view text) {
    std::lock_guard lock(FLock);
    if (FPath.empty())
        return false;
    if (text.size() > FLimit)
        text = text.substr(0, FLimit); // one row longer than the whole limit: its beginning
    // With a limit of 1000 and a size of 900, 100 bytes still fit and 101 move the file aside. An
    // empty file is never moved.
    if (FFd >= 0 && FSize > 0 && FSize + text.size() > FLimit) {
        CloseLocked();
        // Without the older generation the file starts over: it never passes its limit.
        const bool moved = ::rename(FPath.c_str(), (FPath + ".1").c_str()) == 0;
        if (!moved)
            FailLocked("rename");
        if (!OpenLocked(true))
            return false;
    }
    if (FFd < 0 && !OpenLocked(false)) // a file that failed before: try again
        return false;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(FFd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FailLocked("write");
        data += n;
        left -= static_cast<std::size_t>(n);
        // Added per partial write, so FSize matches the file even when a later write fails.
        FSize += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace monitor
