// Messages on standard output and error, as the journal takes them: when the stream is the
// journal's (systemd names it in JOURNAL_STREAM), each line starts with its priority in
// sd-daemon's form ("<3>" an error ... "<6>" information), which the journal files it by;
// anywhere else the lines are as they are.
#pragma once

#include <cstdio>
#include <string>

enum class EPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// True when fd is the stream JOURNAL_STREAM ("DEVICE:INODE") names.
bool IsJournalStream(int fd, const char* journalStream);

// text's lines (one at least) on stream, each with the prefix when stream is the journal's,
// then flushed.
void WriteMessage(std::FILE* stream, EPriority priority, const std::string& text);
