/*
 * Edits INI text as a list of parsed lines. Load splits a file into TLine records, FindSection and
 * SectionEnd bound a section by index, and SetEntry changes the list in memory. Store joins the
 * line texts and swaps the result in through a temporary file beside the target. Only the text of
 * a line is written back, so untouched lines keep their spacing. Each call loads the file afresh,
 * and no state is kept between calls.
 */
#include "platform/ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The result is a view into s, so it lives only as long as the characters behind s.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, by adding 32 ('A' is 65, 'a' is 97), so the locale has no say; other
// bytes must match exactly.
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

// One line of the file as the profile rules see it.
struct TLine {
    std::string text; // without its line end
    bool isSection = false;
    std::string name; // section name, or key of an entry
    // Trimmed but with its quotes still on; ReadProfileString strips them.
    std::string value;
    bool isEntry = false;
};

TLine Parse(std::string text) {
    TLine line;
    line.text = std::move(text);
    // The views must point into line.text, as the parameter has just been moved from.
    const std::string_view t = Trim(line.text);
    if (!t.empty() && t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close != std::string_view::npos) {
            line.isSection = true;
            // Text after the bracket is ignored: "[ Port ] x" names the section "Port".
            line.name = Trim(t.substr(1, close - 1));
        }
        // A line with an unclosed '[' also leaves here, as neither section nor entry even if it
        // holds a '=', and is carried along as plain text.
        return line;
    }
    // The first '=' splits, so "a=b=c" has the key "a" and the value "b=c". There is no comment
    // syntax: "; a=1" is an entry with the key "; a".
    const std::size_t eq = t.find('=');
    if (eq != std::string_view::npos) {
        line.isEntry = true;
        line.name = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
    }
    return line;
}

std::vector<TLine> Load(const std::string& fileName, bool& exists) {
    std::vector<TLine> lines;
    std::FILE* f = std::fopen(fileName.c_str(), "rbe");
    exists = f != nullptr;
    if (f == nullptr)
        return lines;
    std::string current;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!current.empty() && current.back() == '\r')
                current.pop_back();
            lines.push_back(Parse(std::move(current)));
            // A moved-from string has no specified value, so it is emptied before the next line is
            // gathered.
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    // A last line without a newline still counts; a file that ends in '\n' leaves current empty
    // and gains no extra blank line.
    if (!current.empty()) {
        if (current.back() == '\r')
            current.pop_back();
        lines.push_back(Parse(std::move(current)));
    }
    std::fclose(f);
    return lines;
}

// Index of the first section line named section, or lines.size().
std::size_t FindSection(const std::vector<TLine>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].isSection && SameName(lines[i].name, section))
            return i;
    return lines.size();
}

// One past the last line of the section that starts at index start.
std::size_t SectionEnd(const std::vector<TLine>& lines, std::size_t start) {
    // Starts past the header, which would otherwise end its own section at once.
    std::size_t i = start + 1;
    while (i < lines.size() && !lines[i].isSection)
        ++i;
    return i;
}

// Takes off one pair only. The size test keeps a lone quote from being taken as both ends.
std::string Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// write may accept fewer bytes than asked, so each pass goes on where the last one stopped; EINTR
// is simply tried again.
bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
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

const char* const TempPrefix = ".QevW.Ini.";
const std::size_t TempSuffixLength = 6; // mkostemp's XXXXXX

// Keeps the slash: "/etc/app.ini" gives "/etc/" and "/app.ini" gives "/". A bare name gives "."
// without one, so code that joins paths adds it when missing.
std::string DirectoryOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
}

bool Store(const std::string& linkName, const std::vector<TLine>& lines) {
    std::string data;
    for (const TLine& line : lines) {
        data += line.text;
        data += '\n';
    }
    // Resolved first, because rename would replace a symbolic link itself and not the file it
    // leads to.
    const std::optional<std::string> real = ProfileTarget(linkName);
    if (!real)
        return false;
    const std::string& fileName = *real;
    const std::string dir = DirectoryOf(fileName);
    // In the target's own directory, since rename cannot cross file systems.
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + TempPrefix + "XXXXXX";
    // mkostemp overwrites the X's in place, so temp afterwards holds the real name for rename and
    // unlink.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Keep the old file's permissions; a new file gets the usual ones.
    struct stat old {};
    const mode_t mode = ::stat(fileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // Even a new file needs the fchmod, as mkostemp creates it with mode 0600. The fsync comes
    // before the rename, so the name does not move to data that has not been flushed.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    // close stands first in the condition so that the descriptor is released after a failed step
    // too.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), fileName.c_str()) == 0)
        return true;
    const int err = ok ? errno : savedErrno;
    ::unlink(temp.c_str());
    errno = err;
    return false;
}

// Sets one entry in lines by the WritePrivateProfileString rules; false when nothing changed.
bool SetEntry(std::vector<TLine>& lines, const char* section, const char* key, const char* value) {
    // section must not be null, as a view is built from it; WritePrivateProfileString turns null
    // away beforehand.
    const std::string_view sec = Trim(section);
    std::size_t start = FindSection(lines, sec);

    if (key == nullptr) { // remove the whole section
        if (start == lines.size())
            return false;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(start),
                    lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(lines, start)));
        return true;
    }

    const std::string_view k = Trim(key);
    // The value goes in as given. Blanks at its ends survive a later read only inside quotes,
    // because Parse trims and Unquote runs after it.
    const std::string entry = std::string(k) + "=" + (value == nullptr ? "" : value);
    if (start == lines.size()) {
        if (value == nullptr)
            return false;
        lines.push_back(Parse("[" + std::string(sec) + "]"));
        lines.push_back(Parse(entry));
        return true;
    }
    const std::size_t end = SectionEnd(lines, start);
    // Starting at the header puts the first key of an empty section right below it. With the
    // header at 0, entries at 1 and 2 and a blank line at 3, this ends at 2 and the new line goes
    // in at 3.
    std::size_t lastEntry = start;
    for (std::size_t i = start + 1; i < end; ++i) {
        if (!lines[i].isEntry)
            continue;
        // Stops at the first match, the one ReadProfileString returns; later duplicates stay as
        // they are.
        if (SameName(lines[i].name, k)) {
            if (value == nullptr)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            else
                lines[i] = Parse(entry);
            return true;
        }
        lastEntry = i;
    }
    if (value == nullptr)
        return false;
    // A new key goes after the section's last entry, before any blank lines that part it
    // from the next section.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), Parse(entry));
    return true;
}

} // namespace

std::optional<std::string> ReadProfileString(const std::string& fileName,
                                             const std::string& section, const std::string& key) {
    bool exists = false;
    const std::vector<TLine> lines = Load(fileName, exists);
    // Only the first section of this name is searched, the same one SetEntry changes.
    const std::size_t start = FindSection(lines, Trim(section));
    if (start == lines.size())
        return std::nullopt;
    const std::size_t end = SectionEnd(lines, start);
    for (std::size_t i = start + 1; i < end; ++i)
        if (lines[i].isEntry && SameName(lines[i].name, Trim(key)))
            return Unquote(lines[i].value);
    return std::nullopt;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t capacity,
                                    const std::string& fileName) {
    // The default is cut to capacity like a stored value, but keeps its quotes.
    std::string value = ReadProfileString(fileName, section, key).value_or(defaultValue);
    // Must come before capacity - 1, which would wrap around for 0.
    if (capacity == 0)
        return {};
    // One byte is reserved for the C call's closing null: with capacity 5, "COM10" comes back as
    // "COM1".
    if (value.size() > capacity - 1)
        value.resize(capacity - 1);
    return value;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& fileName) {
    if (section == nullptr) {
        errno = EINVAL;
        return false;
    }
    bool exists = false;
    std::vector<TLine> lines = Load(fileName, exists);
    // When nothing changed, such as on removing a missing key, the call succeeds without rewriting
    // the file.
    return !SetEntry(lines, section, key, value) || Store(fileName, lines);
}

bool WritePrivateProfileStrings(const std::vector<TProfileEntry>& entries,
                                const std::string& fileName) {
    bool exists = false;
    std::vector<TLine> lines = Load(fileName, exists);
    // c_str() is never null, so a batch can set entries but not remove them; an empty Value writes
    // "key=". When a key is repeated, the later entry wins.
    for (const TProfileEntry& e : entries)
        SetEntry(lines, e.Section.c_str(), e.Key.c_str(), e.Value.c_str());
    return Store(fileName, lines);
}

std::optional<std::string> ProfileTarget(std::string fileName) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A failed lstat ends the chain as well, so a missing file, or the missing target of a
        // link, is returned as the name to create.
        if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return fileName;
        char target[PATH_MAX];
        // readlink adds no closing null, so one byte of the buffer is held back for it.
        const ssize_t n = ::readlink(fileName.c_str(), target, sizeof target - 1);
        if (n < 0)
            return std::nullopt;
        target[n] = '\0';
        // A relative target counts from the link's own directory: "/etc/a.ini" pointing to "b.ini"
        // gives "/etc/b.ini".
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
    // The length is tested first, which keeps both substr calls within the name.
    if (name.size() != prefix + TempSuffixLength || name.substr(0, prefix) != TempPrefix)
        return false;
    bool ours = true; // mkostemp puts letters and digits only
    for (const char c : name.substr(prefix))
        ours = ours && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return ours;
}

std::string ProfileText(const std::vector<TProfileEntry>& entries) {
    // Starting from an empty list lets SetEntry group the sections: entries for A, B and A again
    // give one [A] with both keys, then [B].
    std::vector<TLine> lines;
    for (const TProfileEntry& e : entries)
        SetEntry(lines, e.Section.c_str(), e.Key.c_str(), e.Value.c_str());
    std::string text;
    for (const TLine& line : lines)
        text += line.text + "\n";
    return text;
}

void RemoveProfileLeftovers(const std::string& fileName) {
    const std::string dir = DirectoryOf(fileName);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        // A name alone is not enough to delete: the entry must also be a regular file owned by the
        // effective user. AT_SYMLINK_NOFOLLOW makes the test see a link as a link, so it stays.
        if (IsProfileTemporaryName(e->d_name) &&
            ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

} // namespace platform
