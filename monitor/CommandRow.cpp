/*
 * Turns a recorded command into readable text: a row of columns, a single line, or a line with hex
 * dumps. DecodeCommand reads code and selector with a TCursor over the kept input, hands that same
 * cursor on to Arguments, and for a successful command lets Reply read the kept output. The order
 * of reads is therefore the layout of the frame, and a read added or left out shifts what follows
 * it. Records may be cut short, so fields are tested for presence before they are shown. RowText
 * and RecordText build on the finished row.
 */
#include "monitor/CommandRow.h"

#include "drives/DriveContext.h"
#include "host/CodePage.h"
#include "protocol/CommandTable.h"

#include <algorithm>

#include <cstdio>
#include <ctime>

namespace monitor {

namespace {

constexpr int NameBytes = PackedNameLength;

// The kept bytes of one direction, read field by field; a field past the end (a frame cut
// off by a time-out) reads as missing.
class TCursor {
public:
    // The cursor only points into the record's bytes, so the record must outlive it. The code page
    // matters to Text() alone; cursors that read just numbers can leave it at 0.
    TCursor(const std::uint8_t* bytes, int kept, int codepage = 0)
        : FBytes(bytes), FKept(kept), FCodepage(codepage) {}
    // Measured against the kept bytes, not the number that crossed the line: what lies beyond the
    // kept part reads as missing even if it was received.
    bool Has(int n) const { return FAt + n <= FKept; }
    // Past the end this gives 0 and does not move, which looks just like a real 0; callers that
    // must tell them apart ask Has() first.
    std::uint8_t Byte() { return Has(1) ? FBytes[FAt++] : 0; }
    std::uint32_t Word() {
        // The low byte comes first: 0x34 0x12 reads as 0x1234. It is read in a statement of its
        // own because the operands of '|' have no fixed order of evaluation.
        const std::uint32_t low = Byte();
        return low | std::uint32_t{Byte()} << 8;
    }
    std::uint32_t Value24() {
        // Three bytes, lowest first: 01 02 03 reads as 0x030201, or 197121.
        const std::uint32_t low = Word();
        return low | std::uint32_t{Byte()} << 16;
    }
    // A packed name or a text: its characters in the line's code page when it converts,
    // else printable ASCII as it is and anything else as \xNN; quoted; as much as came.
    std::string Text(int n) {
        // A text of which nothing came is empty without quotes, while one of length 0 shows as a
        // pair of quotes.
        if (n > 0 && !Has(1))
            return {};
        // Never negative, since FAt does not pass FKept.
        const int available = std::min(n, FKept - FAt);
        std::string characters;
        const std::string_view bytes(reinterpret_cast<const char*>(FBytes + FAt),
                                     static_cast<std::size_t>(available));
        // Text holding a quote or backslash takes the escaping path below, so the closing quote
        // stays unambiguous. So does text that fails to convert or yields control characters; FAt
        // has not moved by then, and the loop starts at the same byte.
        if (bytes.find_first_of("\"\\") == std::string_view::npos &&
            host::LineTextForDisplay(FCodepage, bytes, characters) &&
            std::none_of(characters.begin(), characters.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            FAt += available;
            return "\"" + characters + "\"";
        }
        std::string text = "\"";
        for (int i = 0; i < n && Has(1); ++i) {
            const std::uint8_t b = FBytes[FAt++];
            if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
                text += static_cast<char>(b);
            } else {
                char escape[8];
                // The bytes 41 22 come out as "A\x22" between the quotes.
                std::snprintf(escape, sizeof escape, "\\x%02X", b);
                text += escape;
            }
        }
        return text + "\"";
    }
    // Stops at the end of the kept bytes; Has() and Text() rely on FAt never going beyond it.
    void Skip(int n) { FAt = FAt + n < FKept ? FAt + n : FKept; }
    int At() const { return FAt; }

private:
    const std::uint8_t* FBytes;
    int FKept;
    int FCodepage;
    int FAt = 0;
};

std::string Format(const char* format, auto... args) {
    // Longer results are cut at 159 characters, so names and other texts of variable length are
    // joined outside. The arguments pass through C varargs and must match the format's types.
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string DriveName(unsigned drive) {
    // Drive 0 is "A:"; a number from DriveCount on is shown as it came, for example "drive 9".
    return drive < DriveCount ? std::string(1, static_cast<char>('A' + drive)) + ":"
                              : Format("drive %u", drive);
}

std::string LocalTime(std::int64_t us) {
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // The time is in the host's time zone, and the milliseconds are truncated: 1234567 us is
    // second 1 and ".234".
    return Format("%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(us % 1000000 / 1000));
}

const char* SeekOrigin(unsigned origin) {
    switch (origin) {
    case 0:
        return "from the start";
    case 1:
        return "from here";
    case 2:
        return "back from the end";
    default:
        return "from an unknown origin";
    }
}

// Arguments from the pocket computer's bytes; in is past code and selector.
std::string Arguments(const protocol::TCommandInfo& command, TCursor& in,
                      const TCommandRecord& record) {
    switch (command.Arguments) {
    case protocol::TArguments::DriveModeName: {
        in.Skip(2); // drive and mode, shown in the target and below
        // A second cursor from the start of the frame fetches byte 3, the mode, which in has just
        // skipped; the name follows from byte 4.
        TCursor head(record.In, record.KeptIn);
        head.Skip(3);
        const unsigned parameter = head.Byte();
        const std::string name = in.Text(NameBytes);
        return name +
               Format(command.Code == protocol::Frame::Create ? " attribute 0x%02X" : " mode %u",
                      parameter);
    }
    case protocol::TArguments::Length: {
        // One byte stands between the selector and the three-byte length.
        in.Skip(1);
        return in.Has(3) ? Format("length %u", in.Value24()) : std::string();
    }
    case protocol::TArguments::Blocks: {
        // Count, data and sum for every block, then the closing count 0 and its sum; blocks
        // sent again count each time they came.
        const std::uint32_t overhead = 4 + 2 * record.Blocks;
        // A transfer that did not finish lacks some of these bytes. The second test keeps the
        // unsigned subtraction from wrapping to a huge number.
        if (record.Outcome != TOutcome::Ok || record.BytesIn < overhead)
            return Format("%u blocks", record.Blocks);
        return Format("received %u bytes in %u blocks", record.BytesIn - overhead, record.Blocks);
    }
    case protocol::TArguments::DataByte:
        return in.Has(1) ? Format("data 0x%02X", in.Byte()) : std::string();
    case protocol::TArguments::Seek: {
        if (!in.Has(4))
            return {};
        const unsigned origin = in.Byte();
        std::int64_t offset = in.Value24();
        // Only an offset from the current position is signed. Its 24 bits are sign-extended, so
        // 0xFFFFFF means -1; from the other origins it is 16777215.
        if (origin == 1 && (offset & 0x800000) != 0)
            offset -= 0x1000000;
        return Format("offset %lld %s", static_cast<long long>(offset), SeekOrigin(origin));
    }
    case protocol::TArguments::Sub: {
        if (!in.Has(1))
            return {};
        const unsigned sub = in.Byte();
        return Format("sub %u (%s)", sub,
                      sub == 0   ? "position, length"
                      : sub == 1 ? "name, attribute"
                                 : "unknown");
    }
    case protocol::TArguments::SubName: {
        if (!in.Has(1))
            return {};
        const unsigned sub = in.Byte();
        return Format("sub %u ", sub) + in.Text(NameBytes);
    }
    case protocol::TArguments::SubFromName: {
        if (!in.Has(3))
            return {};
        const unsigned sub = in.Byte();
        const unsigned start = in.Word();
        return Format("sub 0x%02X from %u ", sub, start) + in.Text(NameBytes);
    }
    case protocol::TArguments::TwoNames: {
        // The first name is read in its own statement; within one expression the two reads could
        // happen in either order and swap the names.
        const std::string from = in.Text(NameBytes);
        return from + " -> " + in.Text(NameBytes);
    }
    case protocol::TArguments::Name:
        return in.Text(NameBytes);
    case protocol::TArguments::Path: {
        // Up to the terminator: a byte of 0x21 or below, or 0xFF.
        int length = 0;
        // Has() comes first and so also bounds the index into record.In. The bytes are only looked
        // at here; Text() then consumes them, without the terminator.
        while (in.Has(length + 1) && record.In[in.At() + length] > 0x21 &&
               record.In[in.At() + length] != 0xFF)
            ++length;
        return in.Text(length);
    }
    case protocol::TArguments::None:
        return {};
    }
    return {};
}

// What a successful command sent back beyond its echo; out is past the echo.
std::string Reply(std::uint8_t code, TCursor& out, const TCommandRecord& record) {
    // The request is read again because its sub byte, just after code and selector, decides how
    // some replies are laid out.
    TCursor in(record.In, record.KeptIn, record.Codepage);
    in.Skip(2);
    switch (code) {
    case protocol::Frame::ReadByte:
    case protocol::Frame::ReadWord: {
        if (!out.Has(2))
            return {};
        // The first byte is a count, and with 0 the data byte has no meaning.
        const unsigned n = out.Byte();
        const unsigned data = out.Byte();
        return n == 0 ? "end of file" : Format("0x%02X", data);
    }
    case protocol::Frame::Seek:
        out.Skip(1);
        return out.Has(3) ? Format("position %u", out.Value24()) : std::string();
    case protocol::Frame::Information:
        out.Skip(1);
        // Sub 0 is answered with seven bytes: mode, then position and length of three each.
        if (in.Byte() == 0 && out.Has(7)) {
            const unsigned mode = out.Byte();
            // Mode and position go into variables first, so that the length is the only read left
            // among the arguments of Format.
            const unsigned position = out.Value24();
            return Format("mode %u position %u length %u", mode, position, out.Value24());
        }
        if (out.Has(NameBytes + 1)) {
            const std::string name = out.Text(NameBytes);
            return name + Format(" attribute 0x%02X", out.Byte());
        }
        return {};
    case protocol::Frame::Attribute:
        out.Skip(1);
        // Eight bytes: the attribute, four of time and date, and a three-byte size.
        if (in.Byte() == 0 && out.Has(8)) {
            const unsigned attribute = out.Byte();
            out.Skip(4); // time and date
            return Format("attribute 0x%02X size %u", attribute, out.Value24());
        }
        return {};
    case protocol::Frame::Search: {
        if (!out.Has(1))
            return {};
        // A hit repeats the command code after the echo; any other byte there is reported as no
        // match.
        if (out.Byte() != protocol::Frame::Search)
            return "not found";
        const unsigned index = out.Word();
        return Format("#%u ", index) + out.Text(NameBytes);
    }
    case protocol::Frame::DiskFree:
        out.Skip(1);
        return out.Has(3) ? Format("%u bytes free", out.Value24()) : std::string();
    default:
        return {};
    }
}

} // namespace

TCommandRow DecodeCommand(const TCommandRecord& record) {
    TCommandRow row;
    row.Time = LocalTime(record.StartUs);
    row.BytesIn = record.BytesIn;
    row.BytesOut = record.BytesOut;
    row.DurationUs = record.DurationUs;

    TCursor in(record.In, record.KeptIn, record.Codepage);
    const std::uint8_t code = in.Byte();
    // Asked before the read: a missing selector reads as 0 and would otherwise show up as drive A
    // or slot 0.
    const bool hasSelector = in.Has(1);
    const unsigned selector = in.Byte();
    const protocol::TCommandInfo* command = protocol::LookUpCommand(code);
    const protocol::TCommandClass kind =
        command != nullptr ? command->Class : protocol::TCommandClass::Unknown;
    row.Name = command != nullptr ? command->Name : Format("0x%02X", code);
    // With no byte kept the code above is a made-up 0, which must not be shown as a command.
    if (record.KeptIn == 0)
        row.Name.clear();
    if (hasSelector) {
        if (kind == protocol::TCommandClass::Drive)
            row.Target = DriveName(selector);
        else if (kind == protocol::TCommandClass::Handle)
            row.Target = Format("#%u", selector);
        else
            row.Target = Format("0x%02X", selector);
        // The cursor now stands at byte 2, so Has(1) covers In[2]. The drive is looked at without
        // moving, because Arguments skips it itself. A target can read "#3 B:".
        if ((code == protocol::Frame::Create || code == protocol::Frame::Open) && in.Has(1))
            row.Target += " " + DriveName(record.In[2]);
    }
    if (command != nullptr)
        row.Arguments = Arguments(*command, in, record);

    switch (record.Outcome) {
    case TOutcome::Ok: {
        // The reply is decoded for successful commands only; the other outcomes get a fixed text.
        TCursor out(record.Out, record.KeptOut, record.Codepage);
        out.Skip(1); // the echo
        const std::string reply = Reply(code, out, record);
        // The reply is the one a taken directory gets: only the service knows it was not.
        if (record.UnknownPath)
            row.Result = "unknown path, the directory stays as it was";
        else
            row.Result = reply.empty() ? "ok" : "ok, " + reply;
        break;
    }
    case TOutcome::Error:
        row.Result = record.ReadOnly ? "error byte 0xFF, refused: the drive is read-only"
                                     : "error byte 0xFF";
        break;
    case TOutcome::TimeOut:
        row.Result = "time-out";
        break;
    case TOutcome::Unknown:
        row.Result = "unknown frame";
        break;
    case TOutcome::LineFailure:
        row.Result = "line failure";
        break;
    }
    // Added whatever the outcome, so a command that failed after resends shows them as well:
    // "time-out, 2 checksum retries".
    if (record.Retries > 0)
        row.Result +=
            Format(", %u checksum %s", record.Retries, record.Retries == 1 ? "retry" : "retries");
    return row;
}

// Sixteen bytes to a line, without a newline at the end; callers add it. With nothing kept and a
// total of 0 the text is empty.
std::string HexBytes(const std::uint8_t* bytes, int kept, std::uint32_t total, const char* indent) {
    std::string text;
    for (int i = 0; i < kept; ++i) {
        if (i % 16 == 0)
            text += (i == 0 ? "" : "\n") + std::string(indent);
        else
            text += ' ';
        text += Format("%02X", bytes[i]);
    }
    // Says how much was not kept: 512 of 600 bytes give 32 lines and then "... 88 more bytes".
    if (total > static_cast<std::uint32_t>(kept))
        text += (kept > 0 ? "\n" : "") + std::string(indent) +
                Format("... %u more bytes", total - static_cast<std::uint32_t>(kept));
    return text;
}

std::string RowText(const TCommandRow& row) {
    std::string text = row.Time + "  " + row.Target + "  " + row.Name;
    if (!row.Arguments.empty())
        text += "  " + row.Arguments;
    // Microseconds are shown as milliseconds with three padded decimals: 5007 becomes "5.007 ms".
    return text + "  " + row.Result +
           Format("  in %u out %u  %u.%03u ms", row.BytesIn, row.BytesOut, row.DurationUs / 1000,
                  row.DurationUs % 1000);
}

std::string RecordText(const TCommandRecord& record) {
    // The dumps hold only the kept bytes, but the full counts go along so that HexBytes can report
    // the rest.
    std::string text = RowText(DecodeCommand(record)) + "\n";
    text += "  in:\n" + HexBytes(record.In, record.KeptIn, record.BytesIn, "    ") + "\n";
    text += "  out:\n" + HexBytes(record.Out, record.KeptOut, record.BytesOut, "    ") + "\n";
    return text;
}

} // namespace monitor
