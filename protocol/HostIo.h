// The host file calls the handlers use, in one place so they can move onto the
// platform layer's without touching the handlers. Results as the handlers expect
// them: a descriptor, a count or a position, or -1.
#pragma once

#include <cstdint>

namespace qevw::hostio {

// Creates or truncates path for reading and writing; attribute bit 0x01 makes the
// file read-only on the host (the descriptor still writes).
int Create(const char* path, std::uint8_t attribute);
// mode 1 read, 2 write, 3 both.
int Open(const char* path, int mode);
int Close(int fd);
std::int64_t Read(int fd, void* buf, std::int64_t count);
std::int64_t Write(int fd, const void* buf, std::int64_t count);
// origin 0 start, 1 current, 2 end; the new position, or -1 (also before the start).
std::int64_t Seek(int fd, std::int64_t offset, int origin);
std::int64_t Tell(int fd);
std::int64_t Length(int fd);
// Any kind of entry, dangling symbolic links included.
bool Exists(const char* path);
// Refuses an existing target.
int RenameNoReplace(const char* from, const char* to);
// Refuses directories.
int Delete(const char* path);
// Bytes available to an unprivileged user on the volume holding dir, or -1.
std::int64_t DiskFree(const char* dir);

} // namespace qevw::hostio
