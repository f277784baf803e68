/*
 * Writes messages line by line, with a priority prefix only if the stream's device and inode match
 * those in JOURNAL_STREAM.
 */
#include "app/service/JournalLines.h"

#include <cinttypes>
#include <cstdlib>
#include <sys/stat.h>

bool IsJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr)
        return false;
    std::uintmax_t device = 0, inode = 0;
    int end = 0;
    // %n is not counted in sscanf's result; it gives the length read, so "8:1234" passes with end
    // 6 and "8:1234x" is refused.
    if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &end) != 2 ||
        journalStream[end] != '\0')
        return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_dev) == device &&
           static_cast<std::uintmax_t>(st.st_ino) == inode;
}

void WriteMessage(std::FILE* stream, EPriority priority, const std::string& text) {
    // Asked each time: messages are few, and the stream may be another one by now.
    const bool journal = IsJournalStream(::fileno(stream), std::getenv("JOURNAL_STREAM"));
    std::string lines;
    std::size_t at = 0;
    // Runs once even for empty text, which gives one empty line; a final newline adds none, so
    // "a\nb\n" gives two lines.
    do {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (journal)
            lines += "<" + std::to_string(static_cast<int>(priority)) + ">";
        lines.append(text, at, end - at);
        lines += '\n';
        at = end + 1;
    } while (at < text.size());
    std::fputs(lines.c_str(), stream);
    std::fflush(stream);
}
