// The language of the windows, boxes and error messages: Japanese, the texts as written, or
// English from the translation shipped with the program.
#pragma once

#include <string>

class QCoreApplication;

enum class TLanguage { Japanese, English };

// [Window] Language ("ja" or "en", in any case) decides; without it the locale does, as Qt
// reads it for messages (LC_ALL, then LC_MESSAGES, then LANG; an empty variable counts as
// unset): English unless its language is Japanese or it is C/POSIX. Null stands for an unset
// variable.
TLanguage ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages,
                         const char* lang);

// The directories searched for the translation, first the build tree's (beside the
// program), then the installed one under the program's prefix.
std::string TranslationSearchPath();

// Loads the translation for language into the application; Japanese needs none. False, with
// error set, when the English one is not found: the texts then stay Japanese. qtTexts: Qt's
// own texts in Japanese too, where Qt's translations are installed (a window's buttons).
bool InstallLanguage(QCoreApplication& app, TLanguage language, std::string& error,
                     bool qtTexts = true);
