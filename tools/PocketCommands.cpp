/*
 * Carries out file commands on a host through a pocket driver and formats the results as text.
 * Methods that take a file name first bring it into the 11-byte 8+3 form, so that a bad name fails
 * before a request is sent; then they call Refresh, make their request and pass the answer to
 * Check, which turns failures into exceptions. Get and Put move data in chunks through the one
 * slot, with TTempFile and TLocalFile as the local ends. The temporary file's path also sits in a
 * process-wide buffer, from which RemovePendingTempFile can unlink it.
 */
#include "tools/PocketCommands.h"

#include "drives/NameAliases.h"
#include "host/CodePage.h"
#include "protocol/CommandTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qevw::pocket {

namespace {

// The tool holds one file at a time; the last slot keeps clear of a pocket program's.
constexpr std::uint8_t Slot = 15;
constexpr std::uint8_t ErrorReply = protocol::Frame::Refused;
constexpr std::uint32_t Max24 = 0xFFFFFF;
constexpr std::uint8_t Directory = 0x10;
constexpr const char* CaseHint = "not listed on the drive; names are case-sensitive, see qevpc ls";

// Two digits and a blank for each byte, with the last blank dropped: the bytes 6 and 21 give "06
// 15". No bytes give an empty text.
std::string Hex(const TBytes& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Takes its reason from errno, so it has to be called before another system call can overwrite
// that.
ELocalFile LocalError(const std::string& what) {
    return ELocalFile(what + ": " + std::strerror(errno));
}

// The byte is compared as unsigned, so that those from 0x80 up count as name bytes instead of as
// negative values below 0x20. The dot is refused here because PackChecked handles it separately.
bool IsNameByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b != 0x7F && c != '/' && c != '?' && c != '*' && c != '.';
}

// One part of a pattern, '*' filling the rest of the part with '?'.
std::string PatternPart(const std::string& part, std::size_t width, const std::string& whole) {
    std::string out;
    for (char c : part) {
        if (c == '*') {
            out.resize(width, '?');
            return out;
        }
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/')
            throw EPocketUsage("a pattern takes no blanks or '/': '" + whole + "'");
        out.push_back(c);
    }
    // Without a '*' a short part is filled with blanks, not '?', so it stands for that exact
    // length: "AB" at width 3 becomes "AB" and one blank.
    if (out.size() > width)
        throw EPocketUsage("pattern '" + whole + "' does not fit 8+3");
    out.resize(width, ' ');
    return out;
}

// For signal handlers: a fixed buffer, set before the temporary file exists.
char PendingTemp[4096];
// A signal handler can read this at any moment, hence the type. It is raised only after the file
// exists under its final temporary name and lowered when that file has been renamed or removed, so
// there can be one such file at a time.
volatile std::sig_atomic_t HavePendingTemp = 0;

// The new local file of a Get: written beside its final place and renamed over it only
// when complete, so an interrupted transfer never leaves a short file under the name.
class TTempFile {
public:
    // For "out/A.TXT" the pattern is "out/.A.TXT.qevpc-XXXXXX". Staying in the target's directory
    // keeps both names on one file system, which rename needs.
    explicit TTempFile(const std::string& target) {
        const auto slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        FPath = dir + "/." + base + ".qevpc-XXXXXX";
        // An equal length is refused too, because the terminating zero needs a place.
        if (FPath.size() >= sizeof PendingTemp)
            throw ELocalFile("local path too long: " + target);
        std::memcpy(PendingTemp, FPath.c_str(), FPath.size() + 1);
        // mkostemp replaces the X's in the buffer itself, so the handler's copy is the real name,
        // and FPath is taken back from it.
        FFd = ::mkostemp(PendingTemp, O_CLOEXEC);
        if (FFd < 0)
            throw LocalError("create a temporary file in " + dir);
        FPath = PendingTemp;
        HavePendingTemp = 1;
    }
    // An open descriptor here means that Commit was not reached or failed early, so the partial
    // file is removed. After Commit has taken the descriptor, this only lowers the flag.
    ~TTempFile() {
        if (FFd >= 0) {
            ::close(FFd);
            ::unlink(FPath.c_str());
        }
        HavePendingTemp = 0;
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // write may take fewer bytes than offered or be interrupted by a signal; both continue from
    // done, so a normal return means all the data was taken.
    void Write(const TBytes& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(FFd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw LocalError("write " + FPath);
            done += static_cast<std::size_t>(n);
        }
    }
    void Commit(const std::string& target) {
        // mkstemp makes 0600; a received file gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The umask can only be read by setting it, which is why it was set and put back above. A
        // mask of 022 gives mode 0644. The fsync comes before the rename, so that the final name
        // is not given to data still waiting to be written.
        if (::fchmod(FFd, 0666 & ~mask) != 0 || ::fsync(FFd) != 0)
            throw LocalError("write " + FPath);
        // The descriptor is given up before close, so that the destructor cannot close it a second
        // time. The destructor then leaves the file alone as well, so the failure branch below
        // unlinks it itself, after errno has been put into the message.
        const int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0 || ::rename(FPath.c_str(), target.c_str()) != 0) {
            const auto error = LocalError("write " + target);
            ::unlink(FPath.c_str());
            throw error;
        }
        HavePendingTemp = 0;
    }

private:
    std::string FPath;
    int FFd = -1;
};

// The source file of a Put. Its size is taken once at opening, and Put sends just that many bytes
// even if the file grows meanwhile.
class TLocalFile {
public:
    explicit TLocalFile(const std::string& path) : FPath(path) {
        FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (FFd < 0 || ::fstat(FFd, &st) != 0)
            throw LocalError("open " + path);
        if (!S_ISREG(st.st_mode))
            throw ELocalFile(path + ": not a regular file");
        FSize = static_cast<std::uint64_t>(st.st_size);
    }
    ~TLocalFile() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;

    std::uint64_t Size() const { return FSize; }
    // Returns count bytes or throws, never a shorter block, because Put adds the whole count to
    // its total after each write.
    TBytes ReadExactly(std::size_t count) {
        TBytes out(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(FFd, out.data() + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw LocalError("read " + FPath);
            if (n == 0)
                throw ELocalFile(FPath + ": the file got shorter while it was sent");
            done += static_cast<std::size_t>(n);
        }
        return out;
    }

private:
    std::string FPath;
    int FFd = -1;
    std::uint64_t FSize = 0;
};

// Removes only the blanks at the end, which are the padding of a packed field; a field of nothing
// but blanks becomes empty.
std::string Trimmed(const std::string& s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Drives count from 0, so 0 gives "A:" and 2 gives "C:".
std::string DriveText(std::uint8_t drive) {
    return std::string(1, static_cast<char>('A' + drive)) + ":";
}

} // namespace

// done is the number of bytes moved so far. A total of 0 stands for an unknown length and is left
// out of the message.
EPocketStopped::EPocketStopped(const std::string& name, std::uint64_t done, std::uint64_t total)
    : EPocketTimeOut("qevw stopped answering after " + std::to_string(done) + " bytes of " + name +
                     (total > 0 ? " (of " + std::to_string(total) + ")" : "")),
      FDone(done) {}

// Does no more than test the flag and call unlink, which is allowed inside a signal handler. It
// must not come to allocate memory or throw.
void RemovePendingTempFile() noexcept {
    if (HavePendingTemp)
        ::unlink(PendingTemp);
}

// Sorts an answer three ways. A good one returns; one whose last byte is ErrorReply becomes
// EPocketRefused with the hint; anything else, an empty reply included, becomes EPocketLineError
// with its bytes in hex. Callers rely on the difference when they decide how to clean up.
void Check(const TResult& result, std::uint8_t code, const std::string& name,
           const std::string& hint) {
    if (result.ok)
        return;
    const std::string command = protocol::CommandName(code);
    if (!result.reply.empty() && result.reply.back() == ErrorReply)
        throw EPocketRefused("refused by host: " + command + " " + name +
                             (hint.empty() ? "" : " (" + hint + ")"));
    throw EPocketLineError("unexpected answer from host to " + command + " " + name + ": " +
                           Hex(result.reply));
}

std::string TDriveName::Text() const {
    return DriveText(drive) + name;
}

// "b:X.TXT" gives drive 1 and "X.TXT", while "X.TXT" keeps the default drive. Only a colon in
// second place marks a drive, and "B:" alone leaves an empty name, which is refused later when it
// is packed.
TDriveName ParseDriveName(const std::string& text, std::uint8_t defaultDrive) {
    if (text.size() >= 2 && text[1] == ':') {
        // Clearing bit 0x20 turns a small ASCII letter into its capital: 'b', 0x62, becomes 0x42.
        const char letter = static_cast<char>(text[0] & ~0x20);
        if (letter < 'A' || letter > 'C')
            throw EPocketUsage("no drive " + text.substr(0, 2) + " (the drives are A:, B:, C:)");
        return {static_cast<std::uint8_t>(letter - 'A'), text.substr(2)};
    }
    return {defaultDrive, text};
}

namespace {

// Counts UTF-8 characters by passing over continuation bytes, whose top two bits are 10. A
// three-byte character thus counts once.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// name: the bytes on the line; typed: the same name as the user gave it, which messages
// show, counted in its characters. A name too long is told with the alias the host lists
// such a name under.
std::string PackChecked(const std::string& name, const std::string& typed, int codepage) {
    const auto bad = [&](const std::string& why) { return EPocketUsage("'" + typed + "' " + why); };
    // For names that the host can only show under an alias, whereas bad is for names that are
    // wrong in themselves. A name that changed on its way to code page 932 is taken as double-byte
    // when the alias is worked out.
    const auto unfit = [&](const std::string& why) {
        const bool doubleByte = codepage == host::CodepageJapanese && name != typed;
        return bad(
            "does not fit 8+3 (" + why + "); use the alias the host lists it under, " + "such as " +
            ListedNameText(codepage, FirstAlias(name.c_str(), doubleByte).c_str()) + " (qevpc ls)");
    };
    if (name.empty())
        throw EPocketUsage("a file name is needed");
    // The host lists a name that begins with a dot as it is, in the first 8 places.
    const bool dotted = name[0] == '.';
    // "AB.TXT" splits into the base "AB" and the extension "TXT". For ".abc" the base is the whole
    // of ".abc" with no extension, so the leading dot uses up one of the eight places.
    const std::string rest = dotted ? name.substr(1) : name;
    const auto dot = rest.find('.');
    const std::string base = dotted ? name : rest.substr(0, dot);
    const std::string ext = dotted || dot == std::string::npos ? "" : rest.substr(dot + 1);
    if (dotted && dot != std::string::npos)
        throw unfit("a name that begins with '.' takes no other dot");
    // Looks at rest, so a leading dot has already been set aside. Other dots pass here and are
    // counted in the next step.
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return IsNameByte(c) || c == '.'; }))
        throw bad("holds a blank, '/', '?', '*' or a control character");
    if (std::count(rest.begin(), rest.end(), '.') > 1)
        throw unfit("more than one dot");
    // For a name of just "." the base is that single dot, which is no name either.
    if (base.empty() || (dotted && base.size() == 1))
        throw bad("has no name part");
    if (dot != std::string::npos && ext.empty())
        throw bad("ends in a dot");
    // The typed name splits where the line's does: a dot is a dot in either form.
    const auto typedDot = typed.find('.', dotted ? 1 : 0);
    const std::string typedBase = dotted ? typed : typed.substr(0, typedDot);
    const std::string typedExt =
        dotted || typedDot == std::string::npos ? "" : typed.substr(typedDot + 1);
    // A part too long, in the user's characters; in bytes too where they differ.
    const auto tooLong = [&](const char* what, const std::string& part,
                             const std::string& typedPart, std::size_t most) {
        // Five double-byte characters fill 10 bytes, so the message reads "name part of 5
        // characters, 10 bytes on the line, at most 8 bytes". Where both counts agree, the bytes
        // are not mentioned.
        const std::size_t characters = Characters(typedPart);
        const bool bytes = part.size() != characters;
        return unfit(std::string(what) + " of " + std::to_string(characters) + " characters" +
                     (bytes ? ", " + std::to_string(part.size()) + " bytes on the line" : "") +
                     ", at most " + std::to_string(most) + (bytes ? " bytes" : ""));
    };
    if (base.size() > 8)
        throw tooLong("name part", base, typedBase, 8);
    if (ext.size() > 3)
        throw tooLong("extension", ext, typedExt, 3);
    // By here the base has 1 to 8 bytes and the extension at most 3, without blanks, wildcards or
    // a second dot.
    return PackName(name);
}

} // namespace

// For text that is already in line bytes, as in ChangeDirectory; converting it again could change
// it.
std::string PackExact(const std::string& name) {
    return PackChecked(name, name, host::CodepageBytes);
}

// Passes the converted and the typed form together, so the limits apply to the bytes sent while
// messages quote what the user wrote.
std::string PackTyped(const std::string& typed, int codepage) {
    return PackChecked(LineName(typed, codepage), typed, codepage);
}

std::string PackPattern(const std::string& pattern) {
    if (pattern.empty())
        return std::string(11, '?');
    const auto dot = pattern.rfind('.');
    // Without a dot the extension is left open, so "AB" finds that name with whatever extension. A
    // dot in first place belongs to the name and does not start an extension.
    if (dot == std::string::npos || dot == 0)
        return PatternPart(pattern, 8, pattern) + "???";
    return PatternPart(pattern.substr(0, dot), 8, pattern) +
           PatternPart(pattern.substr(dot + 1), 3, pattern);
}

// Turns the padded form back into text: "README", two blanks and "TXT" give "README.TXT". A text
// that is not 11 bytes long is not in packed form and is returned as it is.
std::string UnpackName(const std::string& packed) {
    if (packed.size() != 11)
        return packed;
    // Covers "." and ".." as well as names with a leading dot; splitting these at the eighth place
    // could put in a dot they do not have.
    if (packed[0] == '.')
        return Trimmed(packed);
    const std::string base = Trimmed(packed.substr(0, 8));
    const std::string ext = Trimmed(packed.substr(8));
    return ext.empty() ? base : base + "." + ext;
}

// When the conversion fails, the name goes out as typed instead of raising an error. NotListedHint
// recognises such a name by its being unchanged.
std::string LineName(const std::string& name, int codepage) {
    host::TNameConverter converter(codepage);
    std::string out(name.size() + 1, '\0');
    const long n = converter.ToLine(name, out.data(), out.size());
    if (n < 0)
        return name;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TShownName ShownName(const std::string& lineName, int codepage) {
    // A character of code page 932 takes as many columns as it has bytes: double-byte ones
    // are full width, the rest half. Bytes that do not convert show as the terminal takes them.
    TShownName shown{lineName, lineName.size()};
    // The byte count set above holds only for text that was converted; otherwise the columns are
    // counted from the bytes themselves.
    if (!host::LineTextForDisplay(codepage, lineName, shown.text))
        shown.width = DisplayWidth(lineName);
    return shown;
}

// The places are fixed in the order d, r, h, s, a: 0x21 gives "-r--a". Bits outside the table are
// not shown.
std::string AttributeFlags(std::uint8_t attribute) {
    std::string out = "-----";
    const struct {
        std::uint8_t bit;
        char letter;
    } flags[] = {{0x10, 'd'}, {0x01, 'r'}, {0x02, 'h'}, {0x04, 's'}, {0x20, 'a'}};
    for (std::size_t i = 0; i < std::size(flags); ++i)
        if (attribute & flags[i].bit)
            out[i] = flags[i].letter;
    return out;
}

// The date word holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day:
// 0x0021 is 1980-01-01. Seconds are stored halved, so the time 0x6001 reads 12:00:02. Fields are
// not checked, and a date of zero prints as 1980-00-00.
std::string DosDateTime(std::uint16_t date, std::uint16_t time) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 0x0Fu, date & 0x1Fu, time >> 11, (time >> 5) & 0x3Fu,
                  (time & 0x1Fu) * 2);
    return buf;
}

// Decodes the UTF-8 by hand and adds up columns, so that listings line up whatever the names
// contain. Characters outside the table count as one column.
std::size_t DisplayWidth(const std::string& text) {
    // East Asian wide and fullwidth blocks take two columns; combining marks and
    // zero-width characters none.
    static constexpr struct {
        char32_t first, last;
        std::size_t width;
    } ranges[] = {{0x0300, 0x036F, 0},   {0x200B, 0x200F, 0},   {0x1100, 0x115F, 2},
                  {0x2E80, 0x303E, 2},   {0x3041, 0x3098, 2},   {0x3099, 0x309A, 0},
                  {0x309B, 0x33FF, 2},   {0x3400, 0x4DBF, 2},   {0x4E00, 0x9FFF, 2},
                  {0xA000, 0xA4CF, 2},   {0xAC00, 0xD7A3, 2},   {0xF900, 0xFAFF, 2},
                  {0xFE30, 0xFE4F, 2},   {0xFF00, 0xFF60, 2},   {0xFFE0, 0xFFE6, 2},
                  {0x1F300, 0x1F64F, 2}, {0x1F900, 0x1F9FF, 2}, {0x20000, 0x3FFFD, 2}};
    std::size_t width = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        // The lead byte gives the length. Stray continuation bytes and leads that UTF-8 does not
        // use get 1, and the test for a byte from 0x80 up with length 1 catches them below.
        const std::size_t length = b >= 0xF0 && b <= 0xF4   ? 4
                                   : b >= 0xE0 && b <= 0xEF ? 3
                                   : b >= 0xC2 && b <= 0xDF ? 2
                                                            : 1;
        // The mask keeps the lead byte's own bits, 0x0F for length 3, and each further byte adds
        // six. E3 81 82 goes from 3 to 0xC1 to 0x3042, which the table gives two columns.
        auto c = static_cast<char32_t>(length == 1 ? b : b & (0x7Fu >> length));
        // Tested before the loop, so that a sequence cut off at the end of the text is not read
        // past it.
        bool valid = static_cast<std::size_t>(end - p) >= length;
        for (std::size_t i = 1; valid && i < length; ++i) {
            valid = (p[i] & 0xC0) == 0x80;
            c = (c << 6) | (p[i] & 0x3Fu);
        }
        if (!valid || (b >= 0x80 && length == 1)) {
            ++width; // a byte that is no UTF-8 shows as one replacement mark
            // Only one byte is skipped after a broken sequence, so a good character right behind
            // it is still decoded.
            ++p;
            continue;
        }
        std::size_t w = 1;
        // The ranges do not overlap, so at most one of them sets the width and their order does
        // not matter.
        for (const auto& r : ranges)
            if (c >= r.first && c <= r.last)
                w = r.width;
        width += w;
        p += length;
    }
    return width;
}

// An entry without details gives the bare name, with no padding and no other columns.
std::string FormatEntry(const TEntry& entry, int codepage) {
    const TShownName shown = ShownName(UnpackName(entry.packed), codepage);
    if (!entry.detailed)
        return shown.text;
    // The name column is 12 wide: eight, a dot and three. The test keeps the unsigned subtraction
    // from wrapping for a wider name, which then simply pushes the other columns to the right.
    const std::string name = shown.text + std::string(shown.width < 12 ? 12 - shown.width : 0, ' ');
    char buf[128];
    // A size is a 24-bit figure in which the top value stands for that much or more, so 0xFFFFFF
    // prints as "16777215+".
    const std::string size = entry.attribute & Directory ? "<DIR>"
                             : entry.size >= Max24       ? std::to_string(Max24) + "+"
                                                         : std::to_string(entry.size);
    // Padded by the columns the terminal gives the name, not by its bytes.
    std::snprintf(buf, sizeof buf, "%*s  %s  %9s  %s",
                  static_cast<int>(12 - std::min<std::size_t>(12, DisplayWidth(name))), "",
                  AttributeFlags(entry.attribute).c_str(), size.c_str(),
                  DosDateTime(entry.date, entry.time).c_str());
    return name + buf;
}

std::string FormatStat(const TStat& stat) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s (0x%02X)", AttributeFlags(stat.attribute).c_str(),
                  stat.attribute);
    std::string out = stat.name.Text() + "\n  attributes   " + buf + "\n";
    // Directories get no size line.
    if (!(stat.attribute & Directory))
        out += "  size         " + std::to_string(stat.size) +
               (stat.size >= Max24 ? " bytes or more\n" : " bytes\n");
    out += "  modified     " + DosDateTime(stat.date, stat.time) + "\n";
    // Present only if Stat could open the file and ask for its length.
    if (stat.opened)
        out += "  open length  " + std::to_string(stat.openLength) +
               (stat.openLength >= Max24 ? " bytes or more\n" : " bytes\n");
    return out;
}

// A chunk of 0 is raised to 1; otherwise Get and Put would ask for nothing and never get further.
TPocketCommands::TPocketCommands(TPocketDriver& driver, std::size_t chunk, int codepage)
    : FDriver(driver), FChunk(std::max<std::size_t>(chunk, 1)), FCodepage(codepage) {}

std::string TPocketCommands::Packed(const TDriveName& name) const {
    return PackTyped(name.name, FCodepage);
}

// A plain ASCII name also comes through LineName unchanged, so the third test is needed to tell it
// from a name that could not be converted.
std::string TPocketCommands::NotListedHint(const TDriveName& name) const {
    // Such a name goes on the line as its UTF-8 bytes, which the host lists only with
    // aliases off.
    if (FCodepage == host::CodepageJapanese && LineName(name.name, FCodepage) == name.name &&
        host::IsUtf8BeyondAscii(name.name))
        return "not listed on the drive; a name with a character code page 932 lacks is "
               "listed under an alias, such as " +
               ListedNameText(FCodepage, FirstAlias(name.name.c_str(), false).c_str()) +
               " (qevpc ls)";
    return CaseHint;
}

// Asks for one match at a time, each search starting just behind the index of the last one, until
// the host finds no more. Details need one further request for each entry and are fetched after
// the listing is complete.
std::vector<TEntry> TPocketCommands::List(std::uint8_t drive, const std::string& pattern, bool all,
                                          bool details) {
    const std::string packed = PackPattern(LineName(pattern, FCodepage));
    const std::uint8_t sub = all ? 0x80 : 0x00; // 0x00 passes hidden entries over
    Refresh(drive);
    std::vector<TEntry> entries;
    // A match at index 0x7FFF sets start to 0x8000, which ends the loop.
    for (std::uint32_t start = 0; start <= 0x7FFF;) {
        const auto found = FDriver.Search(drive, sub, static_cast<std::uint16_t>(start), packed);
        Check(found, protocol::Frame::Search, DriveText(drive) + pattern);
        if (!found.found)
            break;
        // An index behind start would bring the same entries again and could keep the loop going
        // without end. One equal to start is the normal next match.
        if (found.index < start)
            throw EPocketLineError("host went back in its listing: index " +
                                   std::to_string(found.index) + " after " + std::to_string(start));
        TEntry entry;
        entry.index = found.index;
        entry.packed = found.name;
        entries.push_back(entry);
        start = found.index + 1u;
    }
    if (details) {
        for (TEntry& entry : entries) {
            const auto a = FDriver.Attribute(drive, 0, entry.packed);
            // Gone since the listing: the name is shown without details.
            if (!a.ok && !a.reply.empty() && a.reply.back() == ErrorReply)
                continue;
            // Other failures are not passed over: they end the whole listing with an exception.
            Check(a, protocol::Frame::Attribute, DriveText(drive) + UnpackName(entry.packed));
            entry.detailed = true;
            entry.attribute = a.attribute;
            entry.time = a.time;
            entry.date = a.date;
            entry.size = a.size;
        }
    }
    return entries;
}

// The host lists only what its last rescan saw; an Initialize without a text rescans, so
// files made on the host since are found, and a name made there is never overwritten.
void TPocketCommands::Refresh(std::uint8_t drive) {
    Check(FDriver.Initialize(drive, ""), protocol::Frame::Initialize, DriveText(drive));
}

// Runs while another exception is being handled, so it ignores the result of Close as well as its
// exceptions.
void TPocketCommands::CloseQuietly() {
    try {
        FDriver.Close(Slot);
    } catch (const std::exception&) {
        // The first failure is the one reported.
    }
}

// Asks about the file open in Slot, so Open or Create must have succeeded first; name serves only
// for messages.
std::uint32_t TPocketCommands::ReadLength(const std::string& name) {
    const auto info = FDriver.Information(Slot, 0);
    Check(info, protocol::Frame::Information, name);
    return info.length;
}

// The name is packed and the temporary file made before the first request, so a bad name or an
// unwritable directory costs no traffic. localPath itself is untouched until Commit; each way out
// by exception leaves the removal to the temporary file's destructor.
std::uint64_t TPocketCommands::Get(const TDriveName& from, const std::string& localPath,
                                   const TProgress& progress) {
    const std::string packed = Packed(from);
    const std::string name = from.Text();
    TTempFile temp(localPath);
    Refresh(from.drive);
    Check(FDriver.Open(Slot, from.drive, 1, packed), protocol::Frame::Open, name,
          NotListedHint(from));
    std::uint64_t got = 0;
    std::uint32_t length = 0;
    try {
        length = ReadLength(name);
        const bool known = length < Max24; // else that much or more: read to the end
        if (progress)
            progress(0, known ? length : 0);
        for (;;) {
            // A length of 300 with chunks of 128 asks for 128, 128 and 44 bytes and then stops
            // with nothing left. With an unknown length each round asks for a full chunk, and a
            // short answer ends the loop.
            const std::uint64_t left = known ? length - got : FChunk;
            if (left == 0)
                break;
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(FChunk, left));
            TReadResult r;
            for (int attempt = 0;; ++attempt) {
                // The host sends full blocks of 128 but for the last of the chunk.
                r = FDriver.Read(
                    Slot, want, protocol::Frame::Read, [&](std::size_t block) -> std::uint8_t {
                        // Blocks count from 0, and the last is limited to what was asked for: a
                        // chunk of 300 reports 128, 256 and 300. These figures run ahead of got,
                        // which moves only after the checksums have held.
                        if (progress)
                            progress(got + std::min<std::uint64_t>((block + 1) * 128, want),
                                     known ? length : 0);
                        return protocol::Frame::BlockTaken;
                    });
                Check(r, protocol::Frame::Read, name);
                if (r.checksumsOk)
                    break;
                // Attempts count from 0, so this is the third failure for the same chunk.
                if (attempt == 2)
                    throw EPocketLineError("wrong checksums three times in the chunk at byte " +
                                           std::to_string(got) + " of " + name);
                // Back by what came, as a signed 24-bit step from the current position.
                const auto back = static_cast<std::uint32_t>(0x1000000 - r.data.size()) & Max24;
                // After 256 bytes the step is 0xFFFF00, which is -256 in 24 bits. If nothing came,
                // the position has not moved and no step is needed.
                if (!r.data.empty())
                    Check(FDriver.Seek(Slot, 1, back), protocol::Frame::Seek, name);
            }
            // Written only after the checksums were right, so a repeated read cannot put the same
            // bytes into the file twice.
            temp.Write(r.data);
            got += r.data.size();
            if (progress)
                progress(got, known ? length : 0);
            if (r.data.size() < want)
                break; // end of the file
        }
    } catch (const EPocketTimeOut&) {
        // No Close is tried here, since the host has stopped answering. An unknown length is
        // passed as 0, which keeps it out of the message.
        throw EPocketStopped(name, got, length < Max24 ? length : 0);
    } catch (const EPocketRefused&) {
        CloseQuietly();
        throw;
    } catch (const ELocalFile&) {
        CloseQuietly();
        throw;
    }
    Check(FDriver.Close(Slot), protocol::Frame::Close, name);
    // A known length must match exactly. The top value only promises at least that many bytes, so
    // there it is an error to have received fewer. This also catches a short chunk that ended the
    // loop early.
    if (length < Max24 ? got != length : got < Max24)
        throw EPocketLineError("received " + std::to_string(got) + " bytes of " + name +
                               ", the host gave its length as " + std::to_string(length));
    temp.Commit(localPath);
    return got;
}

// The local file is opened before anything is created on the host, so a missing or unreadable
// source leaves nothing behind there.
std::uint64_t TPocketCommands::Put(const std::string& localPath, const TDriveName& to,
                                   const TProgress& progress) {
    const std::string packed = Packed(to);
    const std::string name = to.Text();
    TLocalFile local(localPath);
    Refresh(to.drive);
    const auto created = FDriver.Create(Slot, to.drive, 0x20, packed); // archive
    if (!created.ok) {
        // The refusal does not say why, so a second request asks whether the name is listed. It is
        // sent only after a two-byte refusal, and its answer serves only to choose the hint.
        const bool exists = created.reply.size() == 2 && created.reply.back() == ErrorReply &&
                            FDriver.Attribute(to.drive, 0, packed).ok;
        Check(created, protocol::Frame::Create, name,
              exists ? "the name exists there; rm it first" : "");
    }
    std::uint64_t sent = 0;
    // A refused or short copy is not left behind under the name.
    const auto undo = [&] {
        // The slot is closed before the delete, so that the file is no longer open in it. Failures
        // of either step are dropped, because the caller goes on to rethrow the first error.
        CloseQuietly();
        try {
            FDriver.Delete(to.drive, packed);
        } catch (const std::exception&) {
        }
    };
    try {
        if (progress)
            progress(0, local.Size());
        // An empty local file skips the loop: the file has been created, and the check below
        // compares 0 with 0.
        while (sent < local.Size()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(FChunk, local.Size() - sent));
            const TBytes data = local.ReadExactly(n);
            Check(FDriver.Write(Slot, data), protocol::Frame::Write, name,
                  "disk full or not writable?");
            // Counted only after Check has passed, so a later timeout reports just the bytes the
            // host acknowledged.
            sent += n;
            if (progress)
                progress(sent, local.Size());
        }
        // The host's figure stops at 0xFFFFFF, so the expected value is limited too: after
        // 20000000 bytes it has to be 16777215.
        const std::uint32_t length = ReadLength(name);
        if (length != std::min<std::uint64_t>(sent, Max24))
            throw EPocketLineError("the host holds " + std::to_string(length) + " bytes of " +
                                   name + " after " + std::to_string(sent) + " were sent");
    } catch (const EPocketTimeOut&) {
        // undo is not called, as its requests would go to a host that no longer answers.
        throw EPocketStopped(name, sent, local.Size());
    } catch (const EPocketRefused&) {
        undo();
        throw;
    } catch (const ELocalFile&) {
        undo();
        throw;
    } catch (const EPocketLineError&) {
        undo();
        throw;
    }
    Check(FDriver.Close(Slot), protocol::Frame::Close, name);
    return sent;
}

void TPocketCommands::Remove(const TDriveName& name) {
    const std::string packed = Packed(name);
    Refresh(name.drive);
    Check(FDriver.Delete(name.drive, packed), protocol::Frame::Delete, name.Text(),
          "not listed, or a directory");
}

void TPocketCommands::Move(const TDriveName& from, const TDriveName& to) {
    // Rename takes one drive for both names, so a second one could not be passed on.
    if (from.drive != to.drive)
        throw EPocketUsage("mv stays on one drive: " + from.Text() + " " + to.Text());
    const std::string oldName = Packed(from);
    const std::string newName = Packed(to);
    Refresh(from.drive);
    Check(FDriver.Rename(from.drive, oldName, newName), protocol::Frame::Rename,
          from.Text() + " " + to.Text(), "old name not listed, or new name exists");
}

// Converts and checks the text, looks the directory up where that is possible, and only then sends
// the change. The length limit applies to the converted bytes, so a double-byte character counts
// as two.
void TPocketCommands::ChangeDirectory(const TDriveName& directory) {
    const std::string text = LineName(directory.name, FCodepage);
    if (text.size() > 127)
        throw EPocketUsage("a directory text holds at most 127 bytes");
    // Anything else ends the text on the host, and the rest would be read as commands.
    for (char c : text) {
        // The limit of 0x22 shuts out the blank, 0x20, and '!', 0x21. Being unsigned, the bytes of
        // double-byte characters pass, except 0xFF.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x22 || b == 0xFF)
            throw EPocketUsage("a directory text takes no blanks, '!' or control characters: '" +
                               text + "'");
    }
    // The host does not say whether the change worked; a plain name can be checked first.
    std::string packed;
    // Packed by hand, because PackExact refuses both: one has no name part, the other a second
    // dot.
    if (text == "." || text == "..")
        packed = text + std::string(11 - text.size(), ' ');
    else if (text.find('/') == std::string::npos && text.find(':') == std::string::npos) {
        // A name that does not fit 8+3 is no error here. packed stays empty, the check is left out
        // and the text goes to the host as it is, just like a path with '/' or ':'.
        try {
            packed = PackExact(text);
        } catch (const EPocketUsage&) {
        }
    }
    if (!packed.empty()) {
        Refresh(directory.drive);
        const auto a = FDriver.Attribute(directory.drive, 0, packed);
        // An entry that is not a directory and a refused lookup give the same message. A good
        // answer for a directory falls through to Check, which lets it pass, while a malformed one
        // raises a line error there.
        if (a.ok ? !(a.attribute & Directory) : !a.reply.empty() && a.reply.back() == ErrorReply)
            throw EPocketRefused("no directory " + directory.Text() + " listed on the host");
        Check(a, protocol::Frame::Attribute, directory.Text());
    }
    Check(FDriver.Initialize(directory.drive, text), protocol::Frame::Initialize, directory.Text());
}

std::uint32_t TPocketCommands::DiskFree(std::uint8_t drive) {
    const auto r = FDriver.DiskFree(drive);
    Check(r, protocol::Frame::DiskFree, DriveText(drive));
    return r.bytes;
}

// Puts together two sources: Attribute gives the figures of the rescanned listing, and opening the
// file gives its present length.
TStat TPocketCommands::Stat(const TDriveName& name) {
    const std::string packed = Packed(name);
    Refresh(name.drive);
    const auto a = FDriver.Attribute(name.drive, 0, packed);
    Check(a, protocol::Frame::Attribute, name.Text(), NotListedHint(name));
    TStat stat;
    stat.name = name;
    stat.attribute = a.attribute;
    stat.time = a.time;
    stat.date = a.date;
    stat.size = a.size;
    // Directories are never opened, so they come back with the listing's figures alone.
    if (a.attribute & Directory)
        return stat;
    // The open file's length is the host's figure now, not that of the last listing.
    if (!FDriver.Open(Slot, name.drive, 1, packed).ok)
        return stat; // not readable: the listing's figures are all there is
    try {
        // opened is set only after the length has arrived, so FormatStat cannot print a length
        // that was not received.
        stat.openLength = ReadLength(name.Text());
        stat.opened = true;
    } catch (const EPocketRefused&) {
        CloseQuietly();
        throw;
    }
    Check(FDriver.Close(Slot), protocol::Frame::Close, name.Text());
    return stat;
}

} // namespace qevw::pocket
