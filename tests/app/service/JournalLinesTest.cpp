// Messages carry the journal's priority prefix only on the stream JOURNAL_STREAM names.
#include "app/service/JournalLines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// Builds the decimal "device:inode" text that JOURNAL_STREAM holds, for example "45:1203". It asks
// the descriptor because a tmpfile has no name to stat.
std::string DeviceInode(std::FILE* file) {
    struct stat st {};
    EXPECT_EQ(::fstat(::fileno(file), &st), 0);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string Contents(std::FILE* file) {
    // Rewinding lets the same handle that was written to be read from its first byte.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

TEST(JournalLinesTest, TheStreamIsTheJournalOnlyByItsDeviceAndInode) {
    // Both files stay open to the end, so their inodes must differ.
    std::FILE* file = std::tmpfile();
    std::FILE* other = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string mine = DeviceInode(file);
    const int fd = ::fileno(file);
    EXPECT_TRUE(IsJournalStream(fd, mine.c_str()));
    EXPECT_FALSE(IsJournalStream(::fileno(other), mine.c_str()));
    // Near misses: with "45:12" as the right value, these include "45:12x", "45:12:1", "5:12" and
    // "45", so a prefix or partial match is not enough.
    for (const std::string& wrong :
         {std::string(), std::string("0:0"), mine + "x", mine + ":1", mine.substr(1),
          mine.substr(0, mine.find(':')), DeviceInode(other)}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(IsJournalStream(fd, wrong.c_str()));
    }
    // What getenv returns when the variable is unset.
    EXPECT_FALSE(IsJournalStream(fd, nullptr));
    std::fclose(file);
    std::fclose(other);
}

TEST(JournalLinesTest, EachLineCarriesItsPriorityOnTheJournalOnly) {
    struct TRow {
        EPriority priority;
        std::string text;
        std::string journal, plain;
    };
    // A final newline starts no further line, yet empty text still gives one.
    const TRow rows[] = {
        {EPriority::Error, "cannot write", "<3>cannot write\n", "cannot write\n"},
        {EPriority::Warning, "lost", "<4>lost\n", "lost\n"},
        {EPriority::Notice, "a\nb\n", "<5>a\n<5>b\n", "a\nb\n"},
        {EPriority::Info, "", "<6>\n", "\n"},
    };
    const char* kept = std::getenv("JOURNAL_STREAM");
    // Copied because setenv and unsetenv below may invalidate the pointer getenv gave.
    const std::string keptValue = kept != nullptr ? kept : "";
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ::setenv("JOURNAL_STREAM", DeviceInode(file).c_str(), 1);
        WriteMessage(file, row.priority, row.text);
        EXPECT_EQ(Contents(file), row.journal);
        std::fclose(file);
        // A fresh file, so the plain output is not read together with the prefixed one.
        file = std::tmpfile();
        ::unsetenv("JOURNAL_STREAM");
        WriteMessage(file, row.priority, row.text);
        EXPECT_EQ(Contents(file), row.plain);
        std::fclose(file);
    }
    // If it was unset before, the loop's last unsetenv already left it so.
    if (kept != nullptr)
        ::setenv("JOURNAL_STREAM", keptValue.c_str(), 1);
}

} // namespace
