// Edits to the settings file made while qevw runs. At close qevw writes what the window
// shows; a key the user changed in the file meanwhile, and the program did not change, keeps
// the user's text instead of being silently undone.
#pragma once

#include "host/IniFiles.h"
#include "host/ProfileFile.h"

#include <optional>
#include <string>
#include <vector>

class TSettingsEdits {
public:
    // At start-up, once the settings are in place: the entries as the program holds them,
    // and the file as it was read then, for the text of each of those keys.
    void Remember(const std::vector<host::TProfileEntry>& held, const host::TIniFile& atStart);
    // At close, with the file as read for the close: puts the file's text into each entry
    // whose key changed in the file since Remember and whose value the program still holds
    // unchanged. The "[Section] Key" of every entry kept so, in the entries' order.
    std::vector<std::string> KeepEdits(std::vector<host::TProfileEntry>& entries,
                                       const host::TIniFile& now) const;

private:
    struct TKey {
        std::string Section, Key, HeldValue;
        std::optional<std::string> FileText;
    };
    std::vector<TKey> FKeys;
};
