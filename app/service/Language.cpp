#include "app/service/Language.h"

#include <algorithm>
#include <cctype>

namespace {

bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

// "ja", "ja_JP.UTF-8", "ja_JP@..." are Japanese; "C", "C.UTF-8" and "POSIX" are the
// program's own texts too.
bool OwnTexts(const std::string& locale) {
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    return language == "ja" || language == "C" || language == "POSIX";
}

// Without the white space around it, in lower case (ASCII: the key's values are).
std::string Key(const std::string& setting) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(setting.begin(), setting.end(), space);
    auto end = std::find_if_not(setting.rbegin(), setting.rend(), space).base();
    std::string key(begin, begin < end ? end : begin);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

} // namespace

TLanguage ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages,
                         const char* lang) {
    const std::string key = Key(setting);
    if (key == "ja")
        return TLanguage::Japanese;
    if (key == "en")
        return TLanguage::English;
    const char* locale = Set(lcAll) ? lcAll : Set(lcMessages) ? lcMessages : lang;
    if (!Set(locale))
        return TLanguage::Japanese; // no locale at all is C
    return OwnTexts(locale) ? TLanguage::Japanese : TLanguage::English;
}
