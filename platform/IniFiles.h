// The INI file class the settings are read and written through.
#pragma once

#include "vcl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class EIniFileException : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Reads an integer as the settings file holds it: decimal with leading blanks and a sign,
// or hexadecimal after "$", or after "0x"/"0X" when the text is longer than two characters.
std::optional<std::int32_t> StrToIntOpt(const std::string& text);

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

    const std::string& FileName() const { return FFileName; }
    // Up to 1023 bytes; a key present with an empty value reads as the empty text.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // The default when the key is absent or does not convert.
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t defaultValue) const;
    // Raise EIniFileException "<file> に書き込めません" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

private:
    std::string FFileName;
};

} // namespace platform
