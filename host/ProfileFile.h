// Profile (INI) files read and written by the rules of the Windows profile calls, so a
// settings file moved between the two systems keeps working: section and key names match
// without regard to case, blanks around names and values are ignored, a value enclosed in
// matching quotes loses them, lines that are not entries are kept when the file is
// rewritten. CRLF and LF are both read; files are written with LF.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace host {

struct TProfileEntry {
    std::string Section, Key, Value;
};

// A profile's text, parsed once, then looked up and changed in memory: a large file costs
// one pass, however many keys are read, and is held once, as it was read.
class TProfile {
public:
    TProfile() = default;
    // The text's lines, whatever their number, in one pass.
    explicit TProfile(std::string_view text);

    // Parses a text that comes in pieces (a file as it is read), see below.
    class TBuilder;

    // The value of key in section (the first section of that name), or nothing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // By the WritePrivateProfileString rules below; false when nothing changed.
    bool Set(const char* section, const char* key, const char* value);
    void Set(const std::vector<TProfileEntry>& entries);
    // Every line with LF.
    std::string Text() const;
    // The same text given to write in pieces, in order; false as soon as write gives false.
    template <typename Write> bool WriteText(Write write) const;

    // A line without its line end, within the file's text or a text the program set: both
    // are kept unchanged while any copy of the profile lives.
    struct TLine {
        const char* data = nullptr;
        std::size_t length = 0;
        bool isSection = false;
        bool isEntry = false;
        // The section's name or the entry's key, and the entry's value, within the text.
        std::uint32_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0;
        std::string_view Text() const { return std::string_view(data, length); }
        std::string_view Name() const { return Text().substr(nameAt, nameLength); }
        std::string_view ValueText() const { return Text().substr(valueAt, valueLength); }
    };

private:
    // A section's lines apart from the others', so a change in one moves no other's.
    struct TSection {
        bool named = false; // the lines before the first section have no header
        TLine header;
        std::vector<TLine> lines;
    };
    std::size_t FindSection(std::string_view section) const; // or FSections.size()
    TLine Own(std::string text);                             // a line the program sets

    // The pieces of the file's text its lines point into, and the lines set since.
    std::vector<std::shared_ptr<const std::string>> FOwn;
    std::vector<TSection> FSections{1};
};

// Parses a text that comes in pieces (a file as it is read): each piece is kept once,
// its whole lines parsed at once and pointed into, a line cut at its end carried over.
class TProfile::TBuilder {
public:
    void Add(std::string_view piece);
    // The profile, with the last line whether or not a line end closed it.
    TProfile Finish() &&;

private:
    void Parse(std::string text);
    TProfile FProfile;
    std::string FCarried; // a line begun in one piece and not ended yet
};

template <typename Write> bool TProfile::WriteText(Write write) const {
    // Lines that follow each other in one text, each ended by a bare LF there, are given in
    // one piece. Every text is a string's, so the byte after a line can always be read.
    const char* run = nullptr; // the start of what is not given yet
    const char* runEnd = nullptr;
    const auto add = [&](const TLine& line) {
        if (run == nullptr || line.data != runEnd) {
            if (run != nullptr && !write(run, static_cast<std::size_t>(runEnd - run)))
                return false;
            run = line.data;
        }
        runEnd = line.data + line.length;
        if (line.data[line.length] == '\n') {
            ++runEnd;
            return true;
        }
        const bool written = write(run, static_cast<std::size_t>(runEnd - run)) && write("\n", 1);
        run = nullptr;
        return written;
    };
    for (const TSection& section : FSections) {
        if (section.named && !add(section.header))
            return false;
        for (const TLine& line : section.lines)
            if (!add(line))
                return false;
    }
    return run == nullptr || write(run, static_cast<std::size_t>(runEnd - run));
}

// A read or a write of a profile file that was refused because something other than a
// regular file is there: which kind it is. Otherwise errors are errno values (a directory
// is EISDIR, a chain of symbolic links that never ends ELOOP).
constexpr int NotARegularFile = -1; // a kind none of the others names
constexpr int IsAFifo = -2;
constexpr int IsASocket = -3;
constexpr int IsACharacterDevice = -4;
constexpr int IsABlockDevice = -5;
constexpr bool IsKindError(int error) {
    return error < 0;
}
// 0 for a regular file, EISDIR for a directory, else the kind of file mode is of.
int FileKindError(mode_t mode);
// The reason an error gives, for a message.
std::string ProfileErrorText(int error);

struct TProfileRead {
    TProfile Profile; // empty unless read
    int Error = 0;    // 0: read, or no file there (a first start); else why it was not read
};
// The file, its links followed, parsed as it is read. Only a regular file is read: it is
// opened without blocking and checked before a byte is read, so a FIFO or a device never
// holds the caller; a directory is refused the same way.
TProfileRead ReadProfileFile(const std::string& fileName);
// Replaces the file (the target of its links) with the profile's text in one step, through
// a new file beside it, written as the text is made. Only a regular file, or none, is
// replaced. 0, or the error.
int StoreProfileFile(const std::string& fileName, const TProfile& profile);

// The value of key in section, or nothing when the file, the section or the key is missing.
std::optional<std::string> ReadProfileString(const std::string& fileName,
                                             const std::string& section, const std::string& key);

// GetPrivateProfileString: the value cut to capacity - 1 bytes, or defaultValue when absent.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t capacity,
                                    const std::string& fileName);

// WritePrivateProfileString: sets key in section, adding the key, the section and the file
// as needed. A null value removes the key; a null key removes the whole section. The new
// text goes to a new file beside the real one (a symbolic link is followed and stays) that
// then replaces it, so a failed write never leaves a half-written file. False, with errno
// set, when the file cannot be written (EINVAL when something other than a regular file is
// there).
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& fileName);

// Sets every entry in turn as WritePrivateProfileString does, with one replacement of the
// file: an interrupted write leaves the old file or the new one, never a mixture.
bool WritePrivateProfileStrings(const std::vector<TProfileEntry>& entries,
                                const std::string& fileName);
// The entries as a file of their own would hold them, sections in order of appearance.
std::string ProfileText(const std::vector<TProfileEntry>& entries);
// Removes the temporary files that interrupted writes of fileName left where they are made:
// in its directory and, when it is a symbolic link, in its target's.
void RemoveProfileLeftovers(const std::string& fileName);
// The file a write of fileName replaces: the end of its chain of symbolic links (itself when
// it is none), so a link that a user keeps in place stays a link. A chain that does not end
// (a loop) gives nothing, errno ELOOP, as an open would.
std::optional<std::string> ProfileTarget(std::string fileName);
// Whether name is one a write's temporary file takes in the directory of that file.
bool IsProfileTemporaryName(std::string_view name);

} // namespace host
