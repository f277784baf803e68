/*
 * Converts names between UTF-8 and code page 932 with iconv and accepts a result only if
 * converting it back yields the original bytes. ToLine and ToHost each run Convert in their own
 * direction, then RoundTrip, which runs Convert the other way through the other handle. Both
 * handles are opened at first need, reused for later names and closed by the destructor.
 * LineTextForDisplay uses a converter for a single name; IsUtf8BeyondAscii checks bytes without
 * iconv.
 */
#include "host/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace host {

namespace {

// What iconv_open gives on failure. It differs from nullptr, which means not tried yet, so a
// failed open is remembered and not repeated for each name.
const iconv_t NoHandle = reinterpret_cast<iconv_t>(-1);

bool AllAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Longest name converted in one go: a host name, or what the line gives of one, with room
// for UTF-8's three bytes per double-byte character.
constexpr std::size_t WorkCapacity = 1024;

} // namespace

// Any value other than CodepageBytes selects 932.
TNameConverter::TNameConverter(int codepage) noexcept
    : FCodepage(codepage == CodepageBytes ? CodepageBytes : CodepageJapanese) {}

TNameConverter::~TNameConverter() {
    for (void* handle : {FToLine, FToHost})
        if (handle != nullptr && handle != NoHandle)
            iconv_close(handle);
}

long TNameConverter::Convert(void*& handle, const char* to, const char* from, std::string_view text,
                             char* out, std::size_t capacity) noexcept {
    if (handle == nullptr)
        handle = iconv_open(to, from);
    if (handle == NoHandle || capacity == 0)
        return -1;
    iconv(handle, nullptr, nullptr, nullptr, nullptr); // a fresh start for every name
    char* in = const_cast<char*>(text.data());         // iconv's prototype, not written
    std::size_t inLeft = text.size();
    char* at = out;
    // One byte is kept for the terminator; capacity 0 was refused above, so this cannot wrap.
    std::size_t outLeft = capacity - 1;
    // The first call fails on invalid or incomplete input and on a full buffer; the second,
    // without input, writes out whatever the converter still holds.
    if (iconv(handle, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(handle, nullptr, nullptr, &at, &outLeft) == static_cast<std::size_t>(-1))
        return -1;
    const auto length = static_cast<std::size_t>(at - out);
    // A terminator inside would cut the name short wherever it goes next.
    if (std::memchr(out, '\0', length) != nullptr)
        return -1;
    out[length] = '\0';
    return static_cast<long>(length);
}

bool TNameConverter::RoundTrip(std::string_view original, const char* converted, std::size_t length,
                               bool toLine) noexcept {
    // Bounds the original too: one longer than 1023 bytes cannot come back whole and is refused,
    // however large the caller's buffer is.
    char back[WorkCapacity];
    const long n = toLine
                       ? Convert(FToHost, "UTF-8", "CP932", {converted, length}, back, sizeof back)
                       : Convert(FToLine, "CP932", "UTF-8", {converted, length}, back, sizeof back);
    // Code page 932 has characters with two codes: 0x87 0x90 and 0x81 0xE0 both give U+2252, which
    // converts back to just one of them, so the other is refused here.
    return n >= 0 && std::string_view(back, static_cast<std::size_t>(n)) == original;
}

long TNameConverter::ToLine(std::string_view host, char* out, std::size_t capacity) noexcept {
    if (!Active() || AllAscii(host))
        return -1;
    const long n = Convert(FToLine, "CP932", "UTF-8", host, out, capacity);
    // After a failed round trip out already holds the rejected text; only the return value tells.
    if (n < 0 || !RoundTrip(host, out, static_cast<std::size_t>(n), true))
        return -1;
    return n;
}

long TNameConverter::ToHost(std::string_view line, char* out, std::size_t capacity) noexcept {
    if (!Active() || AllAscii(line))
        return -1;
    const long n = Convert(FToHost, "UTF-8", "CP932", line, out, capacity);
    if (n < 0 || !RoundTrip(line, out, static_cast<std::size_t>(n), false))
        return -1;
    return n;
}

bool IsUtf8BeyondAscii(std::string_view text) noexcept {
    bool beyond = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        // 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 would start only overlong forms,
        // and 0xF5 upward lies past U+10FFFF.
        const std::size_t length = b < 0x80                 ? 1
                                   : b >= 0xC2 && b <= 0xDF ? 2
                                   : b >= 0xE0 && b <= 0xEF ? 3
                                   : b >= 0xF0 && b <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || at + length > text.size())
            return false;
        // The shift leaves the lead byte's payload bits: for E3 81 82 the mask is 0x0F, and c goes
        // 0x3, 0xC1, 0x3042.
        std::uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no text.
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes need.
        if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        beyond = beyond || length > 1;
        at += length;
    }
    return beyond;
}

bool LineTextForDisplay(int codepage, std::string_view line, std::string& out) {
    TNameConverter converter(codepage);
    char text[WorkCapacity];
    const long n = converter.ToHost(line, text, sizeof text);
    // Plain ASCII ends here as well, with out left untouched.
    if (n < 0)
        return false;
    out.assign(text, static_cast<std::size_t>(n));
    return true;
}

} // namespace host
