// The INI file class the settings are read and written through.
#pragma once

#include "host/ProfileFile.h"
#include "vcl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

class EIniFileException : public vcl::Exception {
public:
    using vcl::Exception::Exception;
    // When a write failed: the file and the system's error number.
    std::string FileName;
    int SystemError = 0;
};

// Reads an integer as the settings file holds it: decimal with leading blanks and a sign,
// or hexadecimal after "$", or after "0x"/"0X" when the text is longer than two characters.
std::optional<std::int32_t> StrToIntOpt(const std::string& text);

// The file is read once, when the object is made (only a regular file is read); every read
// is of that text, and each write puts the held text, changed, in place of the file.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }
    // Why the file was not read, as an error number (0 when it was, or when there is none;
    // the settings file's own kind codes for a FIFO, socket, device): it then reads as empty,
    // and a write raises rather than replace a file whose lines it does not know.
    int ReadErrorCode() const { return FReadError; }
    // The value as the file holds it, or nothing when the key is absent.
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    // Up to 1023 bytes; a key present with an empty value reads as the empty text.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // The default when the key is absent or does not convert.
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t defaultValue) const;
    // Raise EIniFileException "<file> に書き込めません: <reason>" when the file cannot be
    // written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    // Every entry, with one replacement of the file.
    void WriteEntries(const std::vector<TProfileEntry>& entries);

private:
    void Store();
    [[noreturn]] void RaiseWriteError(int error) const;
    std::string FFileName;
    int FReadError = 0;
    TProfile FProfile;
};

} // namespace host
