/*
 * Lowers an adapter's receive delay through its sysfs file and later undoes that. Apply first
 * restores any earlier change, then records the file and its original value; Restore writes that
 * value back only while Changed is set. One mutex guards this shared state.
 */
#include "line/LatencyTimer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace line {

namespace {

// -1 with errno when the file cannot be read or holds no number.
int ReadNumber(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    // close may overwrite errno, so the read's error is kept for the caller's message.
    const int error = errno;
    ::close(fd);
    if (n <= 0) {
        errno = n < 0 ? error : EINVAL;
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "16\n" gives 16; text without digits, a negative or a value above 255 is refused, which
    // leaves -1 free to mean failure.
    if (end == text || value < 0 || value > 255) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(value);
}

bool WriteNumber(const std::string& file, int value) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", value);
    const bool ok = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

} // namespace

std::string LatencyTimerFile(const std::string& sysRoot, const std::string& devicePath) {
    std::error_code error;
    auto node = std::filesystem::canonical(devicePath, error);
    // A by-id link to ttyUSB0 yields ttyUSB0, the name sysfs uses; a path that cannot be resolved
    // keeps its own last part.
    const std::string name = (error ? std::filesystem::path(devicePath) : node).filename().string();
    return sysRoot + "/class/tty/" + name + "/device/latency_timer";
}

TLatencyState TLatencyTimer::Apply(const std::string& devicePath) {
    // Called before the lock is taken: Restore locks the same non-recursive mutex, and needs the
    // old FFile and FState before they are overwritten.
    Restore();
    std::lock_guard lock(FLock);
    FState = TLatencyState{};
    FFile = LatencyTimerFile(FRoot, devicePath);
    if (::access(FFile.c_str(), F_OK) != 0)
        return FState; // not an FTDI adapter: nothing to do
    FState.Present = true;
    FState.Value = FState.Original = ReadNumber(FFile);
    if (FState.Value < 0) {
        FState.Error = FFile + ": " + std::strerror(errno);
        return FState;
    }
    // Already 0 or 1: Changed stays false, so Restore leaves the file alone.
    if (FState.Value <= 1) {
        FState.Writable = ::access(FFile.c_str(), W_OK) == 0;
        return FState;
    }
    if (!WriteNumber(FFile, 1)) {
        FState.Error = FFile + ": " + std::strerror(errno);
        return FState;
    }
    FState.Writable = true;
    FState.Changed = true;
    FState.Value = ReadNumber(FFile); // what the driver took
    return FState;
}

void TLatencyTimer::Restore() {
    std::lock_guard lock(FLock);
    if (!FState.Changed)
        return;
    // A device that has gone takes its timer with it: nothing to put back then.
    if (WriteNumber(FFile, FState.Original))
        FState.Value = FState.Original;
    // Cleared even when the write failed, so a second Restore does nothing.
    FState.Changed = false;
}

TLatencyState TLatencyTimer::State() const {
    std::lock_guard lock(FLock);
    return FState;
}

} // namespace line
