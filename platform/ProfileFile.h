// Profile (INI) files read and written by the rules of the Windows profile calls, so a
// settings file moved between the two systems keeps working: section and key names match
// without regard to case, blanks around names and values are ignored, a value enclosed in
// matching quotes loses them, lines that are not entries are kept when the file is
// rewritten. CRLF and LF are both read; files are written with LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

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
// set, when the file cannot be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& fileName);

struct TProfileEntry {
    std::string Section, Key, Value;
};
// Sets every entry in turn as WritePrivateProfileString does, with one replacement of the
// file: an interrupted write leaves the old file or the new one, never a mixture.
bool WritePrivateProfileStrings(const std::vector<TProfileEntry>& entries,
                                const std::string& fileName);
// The entries as a file of their own would hold them, sections in order of appearance.
std::string ProfileText(const std::vector<TProfileEntry>& entries);
// Removes the temporary files that interrupted writes of fileName left in its directory.
void RemoveProfileLeftovers(const std::string& fileName);
// The file a write of fileName replaces: the end of its chain of symbolic links (itself when
// it is none), so a link that a user keeps in place stays a link. A chain that does not end
// (a loop) gives nothing, errno ELOOP, as an open would.
std::optional<std::string> ProfileTarget(std::string fileName);
// Whether name is one a write's temporary file takes in the directory of that file.
bool IsProfileTemporaryName(std::string_view name);

} // namespace platform
