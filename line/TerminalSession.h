// Whether a terminal belongs to someone's session: the controlling terminal of a session
// (a shell's, a getty's) is never the line, however its name was reached.
#pragma once

#include <optional>
#include <string>

#include <sys/stat.h>

namespace line {

struct TTerminalSession {
    int Leader = 0;      // the session's id, which is its leader's pid
    std::string Program; // the leader's command name, empty when it cannot be read
};

// The session whose controlling terminal the open terminal fd is, if any. The system tells
// only its own session's terminal directly (tcgetsid); every other session is found in
// <procRoot>/<pid>/stat (and, as ptys of other devpts instances bear the same numbers,
// confirmed in <procRoot>/<pid>/fd where this user may read it).
std::optional<TTerminalSession> TerminalSession(int fd, const std::string& procRoot = "/proc");
// The same for the terminal a path leads to, found without opening it: an open is already
// an act on someone's terminal.
std::optional<TTerminalSession> TerminalSessionAt(const std::string& path,
                                                  const std::string& procRoot = "/proc");
// The same for the terminal st (a stat of it) describes: every session but this process's own.
std::optional<TTerminalSession> OtherSessionOf(const struct stat& st,
                                               const std::string& procRoot = "/proc");
// This process's own session, when the open terminal fd is its controlling terminal (asked
// of the terminal itself, no scan).
std::optional<TTerminalSession> OwnSession(int fd, const std::string& procRoot = "/proc");

} // namespace line
