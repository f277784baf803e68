/*
 * Finds a text's translation in a sorted table and puts counts and arguments into texts. Both
 * translate functions go to the one process-wide TTexts, whose Translate falls back to the source
 * text in Japanese or when Find has no row. Fill does no lookup: it takes a finished pattern,
 * whose placeholders may stand in any order.
 */
#include "app/service/Texts.h"

#include <algorithm>

// The binary search needs rows ordered by context, then source, byte by byte; a row out of order
// can be missed.
const TTextRow* TTexts::Find(std::string_view context, std::string_view source) const {
    const auto row =
        std::lower_bound(FEnglish.begin(), FEnglish.end(), std::pair(context, source),
                         [](const TTextRow& r, const auto& key) {
                             const std::string_view c(r.Context);
                             return c < key.first || (c == key.first && r.Source < key.second);
                         });
    // lower_bound gives the first row not below the key, which may be another text's.
    if (row != FEnglish.end() && row->Context == context && row->Source == source)
        return &*row;
    return nullptr;
}

std::string TTexts::Translate(std::string_view context, std::string_view source) const {
    if (FLanguage.load() == TLanguage::Japanese)
        return std::string(source);
    const TTextRow* row = Find(context, source);
    return row != nullptr ? row->Translation : std::string(source);
}

std::string TTexts::Translate(std::string_view context, std::string_view source, int count) const {
    std::string text(source);
    if (FLanguage.load() == TLanguage::English) {
        if (const TTextRow* row = Find(context, source); row != nullptr)
            text = count != 1 && row->Plural != nullptr ? row->Plural : row->Translation;
    }
    // Japanese and untranslated texts get their %n replaced too.
    const std::string number = std::to_string(count);
    for (std::size_t at = text.find("%n"); at != std::string::npos; at = text.find("%n", at))
        text.replace(at, 2, number), at += number.size();
    return text;
}

TTexts& TTexts::Program() {
    static TTexts texts; // the process's language, as a translator installed in it would be
    return texts;
}

std::string translate(const char* context, const char* source) {
    return TTexts::Program().Translate(context, source);
}

// The disambiguation is ignored, so texts differing only in it share one row.
std::string translate(const char* context, const char* source, const char*, int n) {
    return TTexts::Program().Translate(context, source, n);
}

std::string Fill(std::string_view pattern, std::initializer_list<TFillArg> args) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // With two arguments %3 stays as written, and %10 is %1 followed by a 0.
        if (pattern[i] == '%' && next >= '1' && next <= '9' &&
            static_cast<std::size_t>(next - '1') < args.size()) {
            out += (args.begin() + (next - '1'))->Text;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}
