/*
 * Remember records each key's held value and file text at start-up; KeepEdits compares both at
 * close, so without Remember it keeps nothing.
 */
#include "app/service/SettingsEdits.h"

void TSettingsEdits::Remember(const std::vector<host::TProfileEntry>& held,
                              const host::TIniFile& atStart) {
    FKeys.clear();
    for (const host::TProfileEntry& e : held)
        FKeys.push_back({e.Section, e.Key, e.Value, atStart.Value(e.Section, e.Key)});
}

std::vector<std::string> TSettingsEdits::KeepEdits(std::vector<host::TProfileEntry>& entries,
                                                   const host::TIniFile& now) const {
    std::vector<std::string> kept;
    for (host::TProfileEntry& e : entries) {
        for (const TKey& k : FKeys) {
            if (k.Section != e.Section || k.Key != e.Key)
                continue;
            // Held 9600, file 9600 at start and 19200 now: an entry still at 9600 becomes 19200,
            // while one the program set to 4800 stays. A key absent at start has no FileText, so
            // one added since counts as edited.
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
