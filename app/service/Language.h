// The language of the windows, boxes and error messages: Japanese, the texts as written, or
// English from the translation shipped with the program.
#pragma once

#include "app/service/Texts.h"

#include <string>

// [Window] Language ("ja" or "en", in any case) decides; without it the locale does, as Qt
// reads it for messages (LC_ALL, then LC_MESSAGES, then LANG; an empty variable counts as
// unset): English unless its language is Japanese or it is C/POSIX. Null stands for an unset
// variable.
TLanguage ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages,
                         const char* lang);
