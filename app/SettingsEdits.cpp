/*
 * Saves a user's edits to the settings file from being overwritten: Remember notes each key's held
 * value and file text, which KeepEdits later compares with the current ones.
 */
#include "app/SettingsEdits.h"

void TSettingsEdits::Remember(const std::vector<platform::TProfileEntry>& held,
                              const std::string& fileName) {
    FKeys.clear();
    // Both are kept because they can differ unedited: DataSize=9 in the file loads as 8.
    for (const platform::TProfileEntry& e : held)
        FKeys.push_back(
            {e.Section, e.Key, e.Value, platform::ReadProfileString(fileName, e.Section, e.Key)});
}

std::vector<std::string> TSettingsEdits::KeepEdits(std::vector<platform::TProfileEntry>& entries,
                                                   const std::string& fileName) const {
    std::vector<std::string> kept;
    for (platform::TProfileEntry& e : entries) {
        for (const TKey& k : FKeys) {
            if (k.Section != e.Section || k.Key != e.Key)
                continue;
            // With 9600 remembered and 19200 now in the file, 19200 is kept, unless the program's
            // own value changed too.
            const auto now = platform::ReadProfileString(fileName, e.Section, e.Key);
            // A key taken out of the file is no value to keep: the program's is written.
            if (now && now != k.FileText && e.Value == k.HeldValue && *now != e.Value) {
                e.Value = *now;
                kept.push_back("[" + e.Section + "] " + e.Key);
            }
            break;
        }
    }
    return kept;
}
