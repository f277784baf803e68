#include "app/service/SettingsEdits.h"

void TSettingsEdits::Remember(const std::vector<platform::TProfileEntry>& held,
                              const platform::TIniFile& atStart) {
    FKeys.clear();
    for (const platform::TProfileEntry& e : held)
        FKeys.push_back({e.Section, e.Key, e.Value, atStart.Value(e.Section, e.Key)});
}

std::vector<std::string> TSettingsEdits::KeepEdits(std::vector<platform::TProfileEntry>& entries,
                                                   const platform::TIniFile& now) const {
    std::vector<std::string> kept;
    for (platform::TProfileEntry& e : entries) {
        for (const TKey& k : FKeys) {
            if (k.Section != e.Section || k.Key != e.Key)
                continue;
            const auto text = now.Value(e.Section, e.Key);
            // A key taken out of the file is no value to keep: the program's is written.
            if (text && text != k.FileText && e.Value == k.HeldValue && *text != e.Value) {
                e.Value = *text;
                kept.push_back("[" + e.Section + "] " + e.Key);
            }
            break;
        }
    }
    return kept;
}
