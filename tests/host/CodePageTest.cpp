#include "host/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::TNameConverter;

// What a direction gives: the converted bytes, or "<as is>" for a name that goes as it is.
std::string Converted(bool toLine, int codepage, const std::string& text) {
    TNameConverter converter(codepage);
    char out[256];
    const long n =
        toLine ? converter.ToLine(text, out, sizeof out) : converter.ToHost(text, out, sizeof out);
    return n < 0 ? "<as is>" : std::string(out, static_cast<std::size_t>(n));
}

TEST(CodePageTest, HostNamesToLineBytes) {
    const struct {
        const char* host;
        const char* line;
    } rows[] = {
        {"日本語.TXT", "\x93\xFA\x96\x7B\x8C\xEA.TXT"},
        {"ｱｲｳ.txt", "\xB1\xB2\xB3.txt"},        // half-width katakana, one byte each
        {"ソ表.TXT", "\x83\x5C\x95\x5C.TXT"},   // trail bytes 0x5C
        {"ポ|.TXT", "\x83\x7C|.TXT"},           // ポ has the trail byte 0x7C
        {"A日本.txt", "A\x93\xFA\x96\x7B.txt"}, // mixed
        {"README.TXT", "<as is>"},              // ASCII needs nothing
        {"😀.txt", "<as is>"},                   // a character CP932 lacks
        {"한국.txt", "<as is>"},                // Hangul: not in CP932
        {"\xE3\x80\x9C.txt", "<as is>"},        // U+301C comes back as U+FF5E
        {"\x83\x65\x83\x58.TXT", "<as is>"},    // not UTF-8: Shift-JIS bytes on disk
        {"\xE6\x97", "<as is>"},                // cut UTF-8
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(Converted(true, 932, row.host), row.line);
        EXPECT_EQ(Converted(true, 0, row.host), "<as is>"); // no code page: bytes as they are
    }
}

// What tells a name of a character the code page lacks from bytes written in the code page.
TEST(CodePageTest, Utf8BeyondAscii) {
    const struct {
        const char* text;
        bool beyond;
    } rows[] = {
        {"café.txt", true},
        {"😀.txt", true},
        {"日本語.TXT", true},
        {"README.TXT", false},           // ASCII alone
        {"", false},                     //
        {"\x83\x65\x83\x58.TXT", false}, // Shift-JIS bytes
        {"caf\xC3", false},              // cut
        {"caf\xC3\x28.txt", false},      // a lead byte without its follower
        {"\xC0\xAF.txt", false},         // overlong '/'
        {"\xED\xA0\x80.txt", false},     // a surrogate
        {"\xF4\x90\x80\x80.txt", false}, // past U+10FFFF
        {"\xF0\x9F\x98\x80", true},      // U+1F600 alone
        {"\xE3\x80\x9C.txt", true},      // U+301C, which does not come back
    };
    for (const auto& row : rows)
        EXPECT_EQ(host::IsUtf8BeyondAscii(row.text), row.beyond) << row.text;
}

TEST(CodePageTest, LineBytesToHostNames) {
    const struct {
        const char* line;
        const char* host;
    } rows[] = {
        {"\x83\x65\x83\x58\x83\x67.TXT", "テスト.TXT"},
        {"\xB1\xB2", "ｱｲ"},           // U+FF71, U+FF72
        {"\x83\x5C\x95\x5C", "ソ表"}, // 0x5C trail bytes are no separators
        {"A\\B", "<as is>"},          // ASCII goes as sent
        {"\x80"
         "ABC",
         "<as is>"}, // no CP932 character
        {"\xA0", "<as is>"},
        {"\xFD\xFE", "<as is>"},
        {"AB\x83", "<as is>"},   // a lead byte with no trail
        {"\x83\x20", "<as is>"}, // a blank is no trail byte
        {"\xED\x40", "<as is>"}, // NEC-selected row: comes back as FA 5C
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(Converted(false, 932, row.line), row.host);
        EXPECT_EQ(Converted(false, 0, row.line), "<as is>");
    }
}

TEST(CodePageTest, ACapacityTooSmallConvertsNothing) {
    TNameConverter converter(932);
    char out[4];
    EXPECT_EQ(converter.ToHost("\x83\x65\x83\x58", out, sizeof out), -1); // 6 bytes of UTF-8
    EXPECT_EQ(converter.ToHost("\x83\x65", out, sizeof out), 3);
    EXPECT_STREQ(out, "テ");
}

} // namespace
