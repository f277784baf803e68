/*
 * Parses INI text into sections of lines, looks up and changes them in memory, and writes the
 * result back through a temporary file and a rename. ReadProfileFile feeds blocks to TBuilder,
 * whose Parse cuts lines that only point into texts held in FOwn; Value and Set find their section
 * with FindSection, and Store sends the pieces WriteText gives to the new file. Errors travel as
 * one int, positive for errno and negative for a kind of file, until Stored turns them into a bool
 * and errno.
 */
#include "host/ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace host {

namespace {

// The result is a view into the same memory as s, which Mark relies on to work out positions by
// subtracting pointers.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only A to Z are folded, so bytes of other letters, as in UTF-8 names, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

using TLine = TProfile::TLine;

// Marks the section's name or the entry's key and value within the line's text.
void Mark(TLine& line) {
    const std::string_view whole = line.Text();
    const std::string_view t = Trim(whole);
    // Positions count from the start of the untrimmed line: for "  Key = v " the name is at 2 with
    // length 3 and the value at 8 with length 1. An empty part gets position 0 and length 0.
    const auto mark = [&](std::string_view part, std::uint32_t& pos, std::uint32_t& length) {
        pos = part.empty() ? 0 : static_cast<std::uint32_t>(part.data() - whole.data());
        length = static_cast<std::uint32_t>(part.size());
    };
    // The first "]" ends the name, and text after it stays in the line without being part of the
    // name. A line with "[" but no "]" is neither section nor entry, even if it holds "=", and is
    // just kept.
    if (!t.empty() && t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close != std::string_view::npos) {
            line.isSection = true;
            mark(Trim(t.substr(1, close - 1)), line.nameAt, line.nameLength);
        }
        return;
    }
    // The first "=" divides, so "a=b=c" has the key "a" and the value "b=c". A line such as ";a=1"
    // counts as an entry too, with the key ";a".
    const std::size_t eq = t.find('=');
    if (eq != std::string_view::npos) {
        line.isEntry = true;
        mark(Trim(t.substr(0, eq)), line.nameAt, line.nameLength);
        mark(Trim(t.substr(eq + 1)), line.valueAt, line.valueLength);
    }
}

// A line within a text that stays as it is.
TLine FileLine(std::string_view text) {
    // The line only borrows the text, so the caller must keep that text alive and in place; the
    // profile does so through FOwn.
    TLine line;
    line.data = text.data();
    line.length = text.size();
    Mark(line);
    return line;
}

std::string Unquote(std::string_view v) {
    // One pair at most is removed, and a lone quote stays because the size must be at least 2.
    // This happens on lookup, so the stored line keeps its quotes when the file is rewritten.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool WriteAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        // write may take fewer bytes than asked or be interrupted by a signal; the loop goes on
        // from where it stopped.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Gathers the small pieces a text is written in into writes of a fair size.
class TBufferedWrite {
public:
    explicit TBufferedWrite(int fd) : FFd(fd) {}
    bool Put(const char* data, std::size_t length) {
        // What is already buffered must go out first to keep the order. After this test a piece of
        // 65536 bytes or more always finds the buffer empty, so it can be written directly below.
        if (FUsed + length > sizeof FBuffer && !Flush())
            return false;
        if (length >= sizeof FBuffer)
            return WriteAll(FFd, data, length);
        std::memcpy(FBuffer + FUsed, data, length);
        FUsed += length;
        return true;
    }
    // There is no flush on destruction: whoever uses Put must call this at the end, or the last
    // bytes are lost.
    bool Flush() {
        const bool ok = WriteAll(FFd, FBuffer, FUsed);
        FUsed = 0;
        return ok;
    }

private:
    int FFd;
    std::size_t FUsed = 0;
    char FBuffer[1 << 16];
};

// Store builds its temporary names from this prefix and IsProfileTemporaryName recognises them by
// it, so both must go on using the same one.
const char* const TempPrefix = ".QevW.Ini.";
const std::size_t TempSuffixLength = 6; // mkostemp's XXXXXX

std::string DirectoryOf(const std::string& fileName) {
    // The slash is kept: "/etc/a.ini" gives "/etc/", while "a.ini" gives ".". The result is never
    // empty, so callers may use back().
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
}

// The directory a temporary file for fileName is made in, with its separator.
std::string TempDirectory(const std::string& fileName) {
    const std::string dir = DirectoryOf(fileName);
    return dir.back() == '/' ? dir : dir + "/";
}

// 0 when fileName is a regular file or there is nothing there.
int CheckKind(const std::string& fileName) {
    struct stat st {};
    // lstat does not follow links, so a link put at the already resolved name would be refused as
    // NotARegularFile.
    if (::lstat(fileName.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    return FileKindError(st.st_mode);
}

int Store(const std::string& linkName, const TProfile& profile) {
    // The rename below would replace a symbolic link itself, so the name at the end of the chain
    // is worked out first.
    const std::optional<std::string> real = ProfileTarget(linkName);
    if (!real)
        return errno;
    const std::string& fileName = *real;
    // A device or a FIFO the name leads to is never replaced by a file of ours.
    if (const int kind = CheckKind(fileName); kind != 0)
        return kind;
    // The temporary file sits in the target's own directory because rename cannot move a file
    // across file systems. mkostemp writes the chosen name back into temp.
    std::string temp = TempDirectory(fileName) + TempPrefix + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Keep the old file's permissions; a new file gets the usual ones.
    struct stat old {};
    // mkostemp creates the file with mode 0600, so the mode is set explicitly, and fchmod does not
    // apply the umask.
    const mode_t mode = ::stat(fileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const auto written = [fd, &profile] {
        TBufferedWrite out(fd);
        return profile.WriteText([&out](const char* data, std::size_t length) {
            return out.Put(data, length);
        }) && out.Flush();
    };
    // The text is synced before the rename, so the real name is not given to a file whose contents
    // have yet to reach the disk.
    bool ok = ::fchmod(fd, mode) == 0 && written() && ::fsync(fd) == 0;
    // Taken before close, which may change errno.
    const int savedErrno = errno;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), fileName.c_str()) == 0)
        return 0;
    const int err = ok ? errno : savedErrno;
    ::unlink(temp.c_str());
    return err;
}

// The bool-and-errno form of the Windows calls.
bool Stored(int error) {
    // The kind codes are negative and have no meaning as errno, so callers see EINVAL for them.
    errno = IsKindError(error) ? EINVAL : error;
    return error == 0;
}

// The temporary files of interrupted writes in dir (with its separator); nothing else, and
// only the user's own.
void RemoveLeftoversIn(const std::string& dir) {
    // A directory that cannot be opened is passed over silently. A write in progress has a file of
    // such a name too, so this should run only while none is under way there.
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (IsProfileTemporaryName(e->d_name) &&
            ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

} // namespace

TProfile::TLine TProfile::Own(std::string text) {
    // The string is held through a shared_ptr because lines point at its characters: FOwn may
    // grow, and profiles may be copied or moved, without the string moving. The text of a replaced
    // line stays in FOwn as long as the profile does.
    FOwn.push_back(std::make_shared<const std::string>(std::move(text)));
    return FileLine(*FOwn.back());
}

TProfile::TProfile(std::string_view text) {
    TBuilder builder;
    builder.Add(text);
    *this = std::move(builder).Finish();
}

void TProfile::TBuilder::Add(std::string_view piece) {
    // Only text up to the last LF is parsed now. With the pieces "a=1\nb=" and "2\n", the first
    // call parses "a=1\n" and carries "b=", and the second parses "b=2\n".
    const std::size_t lastEnd = piece.rfind('\n');
    if (lastEnd == std::string_view::npos) {
        FCarried.append(piece);
        return;
    }
    std::string text;
    text.reserve(FCarried.size() + lastEnd + 1);
    text.append(FCarried).append(piece.substr(0, lastEnd + 1));
    FCarried.assign(piece.substr(lastEnd + 1));
    Parse(std::move(text));
}

TProfile TProfile::TBuilder::Finish() && {
    // Something is carried here only when the text did not end in LF.
    if (!FCarried.empty())
        Parse(std::move(FCarried));
    return std::move(FProfile);
}

// Whole lines, each but perhaps the last ended by LF, into the sections as they come.
void TProfile::TBuilder::Parse(std::string text) {
    // The text goes into FOwn before any line is cut, since the lines must point into its final
    // place.
    FProfile.FOwn.push_back(std::make_shared<const std::string>(std::move(text)));
    std::string_view rest(*FProfile.FOwn.back());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view text_ = rest.substr(0, end);
        // With the CR left out, the byte after the line is not LF, so WriteText ends the line with
        // an LF of its own; this is how CRLF becomes LF.
        if (!text_.empty() && text_.back() == '\r')
            text_.remove_suffix(1);
        const TLine line = FileLine(text_);
        // Lines ahead of the first header land in the nameless section that FSections starts with,
        // so back() has an element to give.
        if (line.isSection)
            FProfile.FSections.push_back({true, line, {}});
        else
            FProfile.FSections.back().lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

std::size_t TProfile::FindSection(std::string_view section) const {
    // The first of several sections with the same name wins. The nameless one is skipped, so an
    // empty name cannot match the lines at the top of the file.
    for (std::size_t i = 0; i < FSections.size(); ++i)
        if (FSections[i].named && SameName(FSections[i].header.Name(), section))
            return i;
    return FSections.size();
}

std::optional<std::string> TProfile::Value(std::string_view section, std::string_view key) const {
    const std::size_t found = FindSection(Trim(section));
    if (found == FSections.size())
        return std::nullopt;
    // The first matching key decides. A later section of the same name is not searched, and an
    // entry with nothing after "=" gives the empty text rather than nothing.
    for (const TLine& line : FSections[found].lines)
        if (line.isEntry && SameName(line.Name(), Trim(key)))
            return Unquote(line.ValueText());
    return std::nullopt;
}

bool TProfile::Set(const char* section, const char* key, const char* value) {
    // section must not be null, as a string_view cannot be made from a null pointer;
    // WritePrivateProfileString checks this beforehand.
    const std::string_view sec = Trim(section);
    const std::size_t found = FindSection(sec);
    if (key == nullptr) { // remove the whole section
        if (found == FSections.size())
            return false;
        FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(found));
        return true;
    }
    const std::string_view k = Trim(key);
    // The whole line is rebuilt, so replacing "Key = 1" through the key "key" leaves "key=2", with
    // the caller's spelling and no blanks.
    const std::string entry = std::string(k) + "=" + (value == nullptr ? "" : value);
    if (found == FSections.size()) {
        if (value == nullptr)
            return false;
        FSections.push_back({true, Own("[" + std::string(sec) + "]"), {Own(entry)}});
        return true;
    }
    std::vector<TLine>& lines = FSections[found].lines;
    // With the lines "a=1" and "" this ends at 1, and a new "b=2" lands between them. In a section
    // without entries it stays 0, directly below the header.
    std::size_t afterLastEntry = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].isEntry)
            continue;
        if (SameName(lines[i].Name(), k)) {
            if (value == nullptr)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            else
                lines[i] = Own(entry);
            // True is returned even when the new line equals the old one, so the caller still
            // writes the file.
            return true;
        }
        afterLastEntry = i + 1;
    }
    if (value == nullptr)
        return false;
    // A new key goes after the section's last entry, before any blank lines that part it
    // from the next section.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(afterLastEntry), Own(entry));
    return true;
}

void TProfile::Set(const std::vector<TProfileEntry>& entries) {
    // The order matters: a later entry for the same key replaces the earlier one. The pointers are
    // never null, so this form cannot remove anything; an empty value writes "key=".
    for (const TProfileEntry& e : entries)
        Set(e.Section.c_str(), e.Key.c_str(), e.Value.c_str());
}

std::string TProfile::Text() const {
    // The first pass only adds up lengths, so the second can fill the string without it growing on
    // the way.
    std::size_t size = 0;
    WriteText([&size](const char*, std::size_t length) {
        size += length;
        return true;
    });
    std::string text;
    text.reserve(size);
    WriteText([&text](const char* data, std::size_t length) {
        text.append(data, length);
        return true;
    });
    return text;
}

int FileKindError(mode_t mode) {
    if (S_ISREG(mode))
        return 0;
    if (S_ISDIR(mode))
        return EISDIR;
    if (S_ISFIFO(mode))
        return IsAFifo;
    if (S_ISSOCK(mode))
        return IsASocket;
    if (S_ISCHR(mode))
        return IsACharacterDevice;
    if (S_ISBLK(mode))
        return IsABlockDevice;
    // Also reached by a symbolic link when mode comes from lstat.
    return NotARegularFile;
}

std::string ProfileErrorText(int error) {
    // Kind codes are negative and errno values positive, so one switch can serve both.
    switch (error) {
    case IsAFifo:
        return "名前付きパイプ (FIFO) です";
    case IsASocket:
        return "ソケットです";
    case IsACharacterDevice:
    case IsABlockDevice:
        return "デバイスです";
    case NotARegularFile:
        return "通常のファイルではありません";
    case ELOOP:
        return "シンボリックリンクが輪になっていて、行き着くファイルがありません";
    default:
        return std::strerror(error);
    }
}

TProfileRead ReadProfileFile(const std::string& fileName) {
    TProfileRead read;
    // Without blocking: the open of a FIFO would wait for a writer, a device's for its line.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A socket, or a device with nothing behind it, cannot be opened at all: its kind
        // says more than the open's error.
        struct stat st {};
        // A missing name and a loop of links are left out because stat would fail on them as well.
        // A regular file that may not be opened keeps the open's own error.
        if (error != ENOENT && error != ELOOP && ::stat(fileName.c_str(), &st) == 0 &&
            FileKindError(st.st_mode) != 0)
            read.Error = FileKindError(st.st_mode);
        else
            read.Error = error == ENOENT ? 0 : error;
        return read;
    }
    struct stat st {};
    // Asking the descriptor, not the name, checks the very file that will be read, even if the
    // name has been given to another since.
    if (::fstat(fd, &st) != 0) {
        read.Error = errno;
    } else if (const int kind = FileKindError(st.st_mode); kind != 0) {
        read.Error = kind;
    } else {
        TProfile::TBuilder builder;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                read.Error = errno;
            if (n <= 0)
                break;
            builder.Add({buffer, static_cast<std::size_t>(n)});
        }
        // After a failed read the part already parsed is dropped, so it can never be taken for the
        // whole file and written back.
        if (read.Error == 0)
            read.Profile = std::move(builder).Finish();
    }
    ::close(fd);
    return read;
}

int StoreProfileFile(const std::string& fileName, const TProfile& profile) {
    return Store(fileName, profile);
}

std::optional<std::string> ReadProfileString(const std::string& fileName,
                                             const std::string& section, const std::string& key) {
    // The read error is ignored: an unreadable file has an empty profile and so gives nothing.
    // Each call reads the whole file again.
    return ReadProfileFile(fileName).Profile.Value(section, key);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t capacity,
                                    const std::string& fileName) {
    std::string value = ReadProfileString(fileName, section, key).value_or(defaultValue);
    // Tested first because capacity - 1 would wrap round at 0. With capacity 4, "abcdef" becomes
    // "abc", and a default is cut the same way.
    if (capacity == 0)
        return {};
    if (value.size() > capacity - 1)
        value.resize(capacity - 1);
    return value;
}

// A file there that could not be read is not replaced: its other lines would be lost.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& fileName) {
    if (section == nullptr) {
        errno = EINVAL;
        return false;
    }
    TProfileRead read = ReadProfileFile(fileName);
    if (read.Error != 0)
        return Stored(read.Error);
    TProfile profile = std::move(read.Profile);
    // Removing a key or section that is not there changes nothing, so it succeeds without the file
    // being touched.
    return !profile.Set(section, key, value) || Stored(Store(fileName, profile));
}

bool WritePrivateProfileStrings(const std::vector<TProfileEntry>& entries,
                                const std::string& fileName) {
    TProfileRead read = ReadProfileFile(fileName);
    if (read.Error != 0)
        return Stored(read.Error);
    TProfile profile = std::move(read.Profile);
    // The file is written whatever the entries are; an empty list still rewrites it, or creates an
    // empty one.
    profile.Set(entries);
    return Stored(Store(fileName, profile));
}

std::optional<std::string> ProfileTarget(std::string fileName) {
    // The limit of 40 links is what ends a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A name that cannot be examined is returned as it stands, so a link to a file that does
        // not exist yet leads to the place where it will be created.
        if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return fileName;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so one byte is kept back for it.
        const ssize_t n = ::readlink(fileName.c_str(), target, sizeof target - 1);
        if (n < 0)
            return std::nullopt;
        target[n] = '\0';
        // A relative target counts from the link's own directory: "/cfg/a.ini" pointing to
        // "sub/b.ini" gives "/cfg/sub/b.ini".
        if (target[0] == '/')
            fileName = target;
        else
            fileName =
                DirectoryOf(fileName) + (DirectoryOf(fileName).back() == '/' ? "" : "/") + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

bool IsProfileTemporaryName(std::string_view name) {
    const std::size_t prefix = std::strlen(TempPrefix);
    // The exact length is required, so a longer name that merely begins with the prefix is not
    // taken.
    if (name.size() != prefix + TempSuffixLength || name.substr(0, prefix) != TempPrefix)
        return false;
    bool ours = true; // mkostemp puts letters and digits only
    for (const char c : name.substr(prefix))
        ours = ours && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return ours;
}

std::string ProfileText(const std::vector<TProfileEntry>& entries) {
    TProfile profile;
    // Entries gather under their section: A/x=1, B/y=2, A/z=3 gives "[A]", "x=1", "z=3", "[B]",
    // "y=2", each on its own line.
    profile.Set(entries);
    return profile.Text();
}

void RemoveProfileLeftovers(const std::string& fileName) {
    const std::string here = TempDirectory(fileName);
    RemoveLeftoversIn(here);
    // When the chain of links has no end, only the link's own directory is cleared. The comparison
    // spares a second pass when both names share a directory.
    if (const std::optional<std::string> real = ProfileTarget(fileName)) {
        if (const std::string there = TempDirectory(*real); there != here)
            RemoveLeftoversIn(there);
    }
}

} // namespace host
