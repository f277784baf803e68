// Names between the host and the line: the host's file names are UTF-8, the pocket
// computer's are in its code page (932, the Windows form of Shift-JIS). The C library's
// iconv does the conversion; a name is converted only when it goes both ways unchanged,
// so a converted name always leads back to the very host name it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

inline constexpr int CodepageBytes = 0;      // names pass byte for byte
inline constexpr int CodepageJapanese = 932; // Shift-JIS as Windows has it

// The first byte of a double-byte character of code page 932.
constexpr bool IsLeadByte(unsigned char b) noexcept {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// One converter for a run of names on one thread (iconv's state is its own). Opens iconv
// only once a name needs it, so names of plain ASCII cost one pass over their bytes.
class TNameConverter {
public:
    explicit TNameConverter(int codepage) noexcept;
    ~TNameConverter();
    TNameConverter(const TNameConverter&) = delete;
    TNameConverter& operator=(const TNameConverter&) = delete;

    bool Active() const noexcept { return FCodepage != CodepageBytes; }
    // The line's bytes of a host name when it is valid UTF-8, holds bytes 0x80 and above
    // and every character of it is in the code page (and comes back as the same UTF-8):
    // written to out with a terminator, and its length given. Otherwise -1: the name goes
    // on the line as its bytes are.
    long ToLine(std::string_view host, char* out, std::size_t capacity) noexcept;
    // The host's UTF-8 of bytes from the line, under the same rule the other way.
    long ToHost(std::string_view line, char* out, std::size_t capacity) noexcept;

private:
    long Convert(void*& handle, const char* to, const char* from, std::string_view text, char* out,
                 std::size_t capacity) noexcept;
    bool RoundTrip(std::string_view original, const char* converted, std::size_t length,
                   bool toLine) noexcept;

    int FCodepage;
    void* FToLine = nullptr; // iconv_t, opened on first use
    void* FToHost = nullptr;
};

// Whether text is valid UTF-8 holding a character beyond ASCII. Of a host name that ToLine
// does not convert, this tells a character the code page lacks (the name has no bytes in it)
// from bytes that are no UTF-8 (a name written in the code page itself, carried as it is).
bool IsUtf8BeyondAscii(std::string_view text) noexcept;

// What a person reads for bytes from the line: the characters they stand for when they
// convert, else nothing (the caller shows the bytes its own way).
bool LineTextForDisplay(int codepage, std::string_view line, std::string& out);

} // namespace host
