// The DOS-style file and directory calls the drives and the file service need, over POSIX.
// Every call reports failure by its result (-1 or no value) and leaves errno as the failing
// system call set it. Paths are POSIX paths; nothing here changes the working directory.
#pragma once

#include "host/HostScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host {

// The longest directory path a drive can hold (its 128-byte field less the terminator).
inline constexpr std::size_t MaxDirectoryLength = 127;

// The canonical absolute path (symbolic links resolved) of the directory that text names:
// an absolute text as it is, a relative one against base (an absolute directory path; the
// process's working directory is never used). No value when the text names nothing
// (ENOENT, also for an empty text), names no directory (ENOTDIR), is relative without an
// absolute base (EINVAL), or when the result is longer than MaxDirectoryLength
// (ENAMETOOLONG, checked after the directory test).
std::optional<std::string> ResolveDirectory(const char* base, const char* text);
// The same within scope: with a root, a directory that does not lie beneath it, every link
// resolved, is none (EXDEV); a text that leads there through a place outside the root,
// too.
std::optional<std::string> ResolveDirectory(const THostScope& scope, const char* base,
                                            const char* text);

// One listed directory entry. name points into the listing and is valid only during the
// visit it is passed to.
struct THostDirEntry {
    const char* name;        // as stored, up to 255 bytes
    std::uint32_t attribute; // DOS bits, see ListDirectory
    std::uint16_t time;      // last modification, local time, packed DOS forms
    std::uint16_t date;
    std::uint32_t size; // low 32 bits
};

// Calls visit for each entry of dir that passes mask, until visit returns false.
// Order: "." and ".." first (not in "/", which lists neither), then the other names in
// ascending byte order (strcmp), so every listing of an unchanged directory is the same.
// Attribute word: 0x10 directory, 0x20 regular file, 0x04 anything else (FIFO, socket,
// device, dangling symbolic link); +0x02 for a name beginning with '.' other than "." and
// ".."; +0x01 when the owner has no write permission. Symbolic links are followed.
// Mask: an entry with none of 0x02, 0x04, 0x10 always passes; one with any of them passes
// only when it shares one of those bits with the mask. A mask with 0x08 asks for the
// volume label alone; this host has no volume labels, so such a listing is empty.
// Returns 0, or -1 when dir cannot be read (nothing is visited then).
int ListDirectory(const char* dir, std::uint32_t mask,
                  const std::function<bool(const THostDirEntry&)>& visit);
// The same within scope: the own files are not listed, nor a link that leads to one; with a
// root, a link that leads out of it (or nowhere) is listed as a dangling link is, and ".."
// of the root itself as the root.
int ListDirectory(const THostScope& scope, const char* dir, std::uint32_t mask,
                  const std::function<bool(const THostDirEntry&)>& visit);

// The calls below that take a scope reach nothing outside its root and none of its own
// files: those are missing to them (ENOENT). Without one, they reach any path.

// Creates a new file for reading and writing (O_CREAT|O_EXCL|O_RDWR, close-on-exec): whatever
// exists under the name, of any kind, a dangling symbolic link included, is left as it is
// and refused (EEXIST). Attribute bit 0x01 makes the file without write permission, while
// the descriptor returned still writes; the other bits mean nothing here.
int FileCreate(const char* path, std::uint32_t attribute);
int FileCreate(const THostScope& scope, const char* path, std::uint32_t attribute);
// Opens an existing regular file: accessMode 1 read, 2 write, 3 read and write; any other
// mode is EINVAL. Close-on-exec. A directory (EISDIR) or other non-regular file (EINVAL;
// ENXIO for a FIFO without a reader opened to write) is refused without waiting, so a FIFO
// never blocks the caller.
int FileOpen(const char* path, int accessMode);
int FileOpen(const THostScope& scope, const char* path, int accessMode);
int FileClose(int fd);
// Puts the file's data and size on stable storage; 0, or -1 with errno.
int FileSync(int fd);
// Reads up to count bytes, fewer only at the end of the file; 0 at the end.
std::int64_t FileRead(int fd, void* buffer, std::size_t count);
// Writes all count bytes; an error after some bytes gives their number, before any -1.
std::int64_t FileWrite(int fd, const void* buffer, std::size_t count);
// A run of FileWriteWhole calls on one file, moving forward: its position and the file's
// length, asked of the system at the first write only (position -1), and the file's bytes
// ahead of the position as they were, read once for many rewritten blocks (only where the
// descriptor may read).
struct TWriteRun {
    std::int64_t position = -1;
    std::int64_t length = 0;
    bool readable = true;
    std::int64_t savedAt = 0;
    std::int64_t savedLength = 0;
    char saved[8192];
};
// Writes all count bytes at the current position, or leaves the file as it was: when the
// write stops part way (a full disk), the bytes it replaced are put back, the file is cut
// back to its length before, and the position is where it was. A descriptor opened for
// writing only cannot keep the bytes a write replaces: there the part beyond the file's end,
// which is what takes space, is written first, so a full disk refuses the block before an
// old byte is touched; only a rewrite that itself fails part way (a copy-on-write file
// system, a hole) leaves its new bytes in place of the old. 0, or -1 with the errno of the
// failed write. Nothing else may write the file or move its position during the run.
int FileWriteWhole(int fd, const void* buffer, std::size_t count, TWriteRun& run);
// Moves to offset from origin 0 (start), 1 (current position) or 2 (end); the new position.
std::int64_t FileSeek(int fd, std::int64_t offset, int origin);
std::int64_t FileTell(int fd);
std::int64_t FileLength(int fd);

// Renames from to to, never replacing an existing to (EEXIST). Where the file system cannot
// rename without replacing, falls back to RenameFileByLink.
int RenameFile(const char* from, const char* to);
int RenameFile(const THostScope& scope, const char* from, const char* to);
// Rename by a hard link and the removal of the old name: never replaces, files only.
int RenameFileByLink(const char* from, const char* to);
// Removes a file's name; a directory, or a symbolic link to one, is never removed (EISDIR).
int DeleteFile(const char* path);
int DeleteFile(const THostScope& scope, const char* path);
// Bytes available to the user on the volume that holds path.
std::optional<std::uint64_t> DiskFree(const char* path);
std::optional<std::uint64_t> DiskFree(const THostScope& scope, const char* path);

} // namespace host
