/*
 * Holds one INI file's text in memory as a TProfile and gives its values as strings and integers.
 * The constructor keeps either the parsed profile or the read error; reads are answered from
 * memory, and the write methods change FProfile first and then go through Store, which replaces
 * the whole file or raises. Integers travel through the same string calls, with StrToIntOpt
 * deciding what counts as a number.
 */
#include "host/IniFiles.h"

#include "host/ProfileFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace host {

std::optional<std::int32_t> StrToIntOpt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (text.size() - i > 2 && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Text that is empty, or holds only blanks, a sign or "$", has no digits and does not convert.
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // value is at most 0xFFFFFFFF before this step, so times 16 plus 15 still fits in 64 bits,
        // however long the text is.
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (base == 16) { // hexadecimal spans the whole 32 bits, as $FFFFFFFF is -1
        const auto bits = static_cast<std::uint32_t>(value);
        const auto v = static_cast<std::int32_t>(bits);
        // The sign is applied modulo 2^32: "-$1" gives -1 and "-$FFFFFFFF" gives 1.
        return negative ? static_cast<std::int32_t>(0u - bits) : v;
    }
    // The negative side reaches one further: "-2147483648" converts, "2147483648" does not.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    if (value > limit)
        return std::nullopt;
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    TProfileRead read = ReadProfileFile(FFileName);
    FReadError = read.Error;
    FProfile = std::move(read.Profile);
}

std::optional<std::string> TIniFile::Value(const std::string& section,
                                           const std::string& key) const {
    return FProfile.Value(section, key);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string value = Value(section, key).value_or(defaultValue);
    if (value.size() > 1023) // as GetPrivateProfileString with room for 1024
        value.resize(1023);
    return value;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t defaultValue) const {
    // An absent key reads as the empty text, which does not convert, so it ends at the default
    // just as a malformed value does.
    return StrToIntOpt(ReadString(section, key, "")).value_or(defaultValue);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    if (FProfile.Set(section.c_str(), key.c_str(), value.c_str()))
        Store();
}

void TIniFile::WriteEntries(const std::vector<TProfileEntry>& entries) {
    FProfile.Set(entries);
    Store();
}

void TIniFile::Store() {
    // The change is already in FProfile and stays there when this raises, so later reads of the
    // object return it.
    if (FReadError != 0)
        RaiseWriteError(FReadError);
    if (const int error = StoreProfileFile(FFileName, FProfile); error != 0)
        RaiseWriteError(error);
}

void TIniFile::RaiseWriteError(int error) const {
    EIniFileException e(FFileName + " に書き込めません: " + ProfileErrorText(error));
    e.FileName = FFileName;
    e.SystemError = error;
    throw e;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

} // namespace host
