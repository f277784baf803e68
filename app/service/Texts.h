// The service's texts in the user's language: Japanese as written in the code, or English from
// the translation compiled in. Each text is written translate("Context", "source") so that
// lupdate finds it under the same context as the windows' tr() texts.
#pragma once

#include "app/service/TextTable.h"

#include <atomic>
#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

enum class TLanguage { Japanese, English };

class TTexts {
public:
    explicit TTexts(std::span<const TTextRow> english = EnglishTextTable()) : FEnglish(english) {}
    // Chosen once at start-up, before the first text; any thread may read it afterwards.
    void SetLanguage(TLanguage language) { FLanguage = language; }
    TLanguage Language() const { return FLanguage; }
    // source in the language chosen; a text the translation lacks stays as written.
    std::string Translate(std::string_view context, std::string_view source) const;
    // A text that counts: the form for count (English: one, or more than one); %n is count.
    std::string Translate(std::string_view context, std::string_view source, int count) const;

    // The program's own.
    static TTexts& Program();

private:
    const TTextRow* Find(std::string_view context, std::string_view source) const;

    std::span<const TTextRow> FEnglish;
    std::atomic<TLanguage> FLanguage{TLanguage::Japanese};
};

// The program's text for source (lupdate reads the call as one of its own forms).
std::string translate(const char* context, const char* source);
// A text that counts, as lupdate reads translate(context, source, disambiguation, n).
std::string translate(const char* context, const char* source, const char* disambiguation, int n);

// What goes into a text: words, or a number in decimal.
struct TFillArg {
    TFillArg(std::string text) : Text(std::move(text)) {}
    TFillArg(const char* text) : Text(text) {}
    template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) TFillArg(T number)
        : Text(std::to_string(number)) {}
    std::string Text;
};

// pattern with %1..%9 put in from args in one pass (what is put in is not read again); a %
// before anything else stays.
std::string Fill(std::string_view pattern, std::initializer_list<TFillArg> args);
