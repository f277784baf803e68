// The windows' own texts (their tr()) in the language the service's texts use: English from
// the translation installed beside the program, and Qt's own buttons in Japanese.
#pragma once

#include "app/service/Texts.h"

#include <string>

class QCoreApplication;

// The directories searched for the translation, first the build tree's (beside the
// program), then the installed one under the program's prefix.
std::string TranslationSearchPath();

// Loads the translation for language into the application; Japanese needs none. False, with
// error set, when the English one is not found: the windows' texts then stay Japanese.
bool InstallWindowTranslation(QCoreApplication& app, TLanguage language, std::string& error);
