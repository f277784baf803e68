// The service as a program without a window, for qevwd and qevw --headless alike: its
// signals, the texts' language, and the run from start-up to the exit status.
#pragma once

#include "app/service/CommandLine.h"
#include "app/service/EventLoop.h"
#include "app/service/StartDirectory.h"
#include "app/service/Texts.h"
#include "host/IniFiles.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class TInstanceLock;
class TLineService;

// First of all: a SIGINT or SIGTERM from the first moment on waits in a pipe, and the
// program ends in order once start-up is done. program names it in a failure's message.
void CatchSignals(const char* program);
// Once the service runs: each signal, also one that came during start-up, closes it the
// normal way (port, open files, settings file) without asking anything, for as long as the
// watch that is returned lives.
std::unique_ptr<TLoopWatch> CloseOnSignals(TLineService& service, TEventLoop& loop);

// While the watch returned lives, the loop answers each program that starts on the same
// settings file: raise brings the window forward and says whether there is one. Nothing
// when the lock is not held.
std::unique_ptr<TLoopWatch> AnswerInstances(TInstanceLock& lock, TEventLoop& loop,
                                            std::function<bool()> raise);

// The settings file (empty: QevW.Ini in the directory the program runs in), read once for the
// whole start-up.
std::unique_ptr<const host::TIniFile> ReadStartSettings(const std::string& file = {});
// The texts' language from [Window] Language or the locale, chosen for the service's texts
// before the first one is made; the language is returned for the windows' texts.
TLanguage UseTextLanguage(const host::TIniFile& settings);

// What the command line asks for before anything starts (the help, the version, a mistake, a
// port command): its exit status, told on the standard streams under the program's name and
// version; nothing when the program is to run.
std::optional<int> AnswerCommandLine(const TCommandLine& line, const char* program,
                                     const char* version);
// The directory the program runs in, entered; nothing, with the reason told, when it cannot
// be.
std::optional<TStartDirectory> EnterStartDirectoryOrSay(const TCommandLine& line,
                                                        const char* program);

// Runs the service without a window until a signal or the loop ends; the exit status: 0
// once the settings are written, else 1.
int RunWithoutWindow(const TCommandLine& line, const TStartDirectory& start);
