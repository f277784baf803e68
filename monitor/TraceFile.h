// The monitor's rows as text in a file, for a session nobody watches: appended, written out
// after every command, and never larger than its limit. When the next command would pass
// the limit the file becomes <name>.1 (replacing an older one) and a new file begins.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace monitor {

class TTraceFile {
public:
    static constexpr std::uint64_t DefaultLimit = 4 * 1024 * 1024;

    TTraceFile() = default;
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;
    ~TTraceFile();

    // Any thread. An empty path ends tracing. False, with Error() saying why, when the file
    // cannot be opened; tracing is then off.
    bool SetFile(const std::string& path, std::uint64_t limit = DefaultLimit);
    bool Active() const;
    std::string Path() const;
    // Appends text in one write. A failure is kept in Error() and written once to standard
    // error; later commands try again.
    bool Append(std::string_view text);
    std::string Error() const;

private:
    bool OpenLocked(bool truncate);
    void CloseLocked();
    bool FailLocked(const char* what);

    mutable std::mutex FLock; // the window thread may change the file while the watcher writes
    int FFd = -1;
    std::string FPath;
    std::uint64_t FLimit = DefaultLimit;
    std::uint64_t FSize = 0;
    std::string FError;
    bool FReported = false;
};

} // namespace monitor
