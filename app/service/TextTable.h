// The English translation as compiled into the program: made at build time from the .ts file
// lupdate keeps (qevw-texttable), sorted by context and source.
#pragma once

#include <span>

struct TTextRow {
    const char* Context;
    const char* Source;
    const char* Translation;
    const char* Plural; // the form for a count other than one, for a text that counts; else null
};

std::span<const TTextRow> EnglishTextTable();
