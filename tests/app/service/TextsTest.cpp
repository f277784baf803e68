// The service's texts: found by context and source in the language chosen, left as written
// where the translation lacks them, and filled in one pass.
#include "app/service/Texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sorted as the generator sorts: by context, then source, byte by byte.
const TTextRow Rows[] = {
    {"A", "%n 個のファイル", "%n file", "%n files"},
    {"A", "閉じています", "closed", nullptr},
    {"A", "開いています", "open", nullptr},
    {"B", "閉じています", "shut", nullptr},
};

// Context and source must both match a row exactly, and a miss gives the source back unchanged.
// The same source reads "closed" in context A and "shut" in B, so neither alone is enough to find
// a text.
TEST(TextsTest, EachTextByItsContextAndSourceInTheLanguageChosen) {
    struct TRow {
        TLanguage Language;
        const char* Context;
        const char* Source;
        std::string Expected;
    };
    // The contexts C and the empty one sort after the last row and before the first, so a lookup
    // past either end of the table must also fall back to the source.
    const TRow rows[] = {
        {TLanguage::English, "A", "閉じています", "closed"},
        {TLanguage::English, "A", "開いています", "open"},
        {TLanguage::English, "B", "閉じています", "shut"},
        {TLanguage::English, "B", "開いています", "開いています"}, // not in B
        {TLanguage::English, "C", "閉じています", "閉じています"},
        {TLanguage::English, "", "", ""},
        {TLanguage::English, "A", "閉じて", "閉じて"}, // a prefix is another text
        {TLanguage::Japanese, "A", "閉じています", "閉じています"},
    };
    // One object serves all the rows, so the language is set again before each lookup and the
    // change must take effect at once.
    TTexts texts(Rows);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Context) + " " + row.Source);
        texts.SetLanguage(row.Language);
        EXPECT_EQ(texts.Translate(row.Context, row.Source), row.Expected);
    }
}

// A text that counts takes the form for its count, and %n is the count, in either language.
TEST(TextsTest, ATextThatCountsTakesTheFormOfItsCount) {
    // In English only 1 takes the first form, so 0 gives "0 files". Japanese has one form, the
    // source itself, with the count still put in.
    const struct {
        TLanguage Language;
        int Count;
        std::string Expected;
    } rows[] = {
        {TLanguage::English, 1, "1 file"},          {TLanguage::English, 2, "2 files"},
        {TLanguage::English, 0, "0 files"},         {TLanguage::Japanese, 1, "1 個のファイル"},
        {TLanguage::Japanese, 3, "3 個のファイル"},
    };
    TTexts texts(Rows);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Expected);
        texts.SetLanguage(row.Language);
        EXPECT_EQ(texts.Translate("A", "%n 個のファイル", row.Count), row.Expected);
    }
    texts.SetLanguage(TLanguage::English);
    // This row's plural is null, so a count of 2 must fall back to the first form.
    EXPECT_EQ(texts.Translate("A", "閉じています", 2), "closed") << "a text with one form";
}

TEST(TextsTest, TheProgramsTableHoldsTheShippedTranslationWithItsEntitiesResolved) {
    struct TRow {
        const char* Context;
        const char* Source;
        std::string Expected;
    };
    const TRow rows[] = {
        {"TErrorTexts", "権限がありません", "permission denied"},
        {"TLineMonitor", "ポートは閉じています", "the port is closed"},
        {"TErrorTexts",
         "ディレクトリ '%1' はありません。あるディレクトリを選ぶか、作ってから選んで"
         "ください。",
         "The directory '%1' does not exist. Pick one that does, or make it first."},
        {"TForm1", "保存せずに終了(&E)", "&End without saving"},
        {"TMonitorForm", "直近 100 ブロックの中央値: ホストの応答 %1 ms\u3000回線の往復 %2 ms",
         "Median of the last 100 blocks: host turnaround %1 ms, line round trip %2 ms"},
    };
    // Made without rows, the object uses the program's own table.
    TTexts texts;
    texts.SetLanguage(TLanguage::English);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Source);
        EXPECT_EQ(texts.Translate(row.Context, row.Source), row.Expected);
        // A new object whose language was never set gives the Japanese source.
        EXPECT_EQ(TTexts().Translate(row.Context, row.Source), row.Source); // Japanese
    }
}

TEST(TextsTest, FillPutsEachArgumentInInOnePass) {
    struct TRow {
        const char* Pattern;
        std::string Expected;
    };
    // Arguments are numbered from 1, so with two given %0 and %3 stay as written, as does a
    // percent sign with no digit after it.
    const TRow rows[] = {
        {"%1 (pid %2)", "ttyUSB0 (pid 42)"},
        {"%2 before %1", "42 before ttyUSB0"},
        {"%1 and %1 again", "ttyUSB0 and ttyUSB0 again"},
        {"100% of %1", "100% of ttyUSB0"},
        {"%3 is not given", "%3 is not given"},
        {"ends in %", "ends in %"},
        {"%0 stays", "%0 stays"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Pattern);
        EXPECT_EQ(Fill(row.Pattern, {"ttyUSB0", 42}), row.Expected);
    }
    // What is put in is not read again.
    EXPECT_EQ(Fill("%1 %2", {"%2", "b"}), "%2 b");
    // std::uint8_t is normally a character type, and streamed as it is the 3 would come out as a
    // control character; Fill must write it as a number.
    EXPECT_EQ(Fill("COM%1 %2", {std::uint8_t{3}, std::string("open")}), "COM3 open");
}

} // namespace
