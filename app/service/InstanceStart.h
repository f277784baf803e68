// The start of a program on a settings file another one already runs on: one program per
// settings file, and a second one on it brings the first one's window forward, or says who
// runs there, and ends.
#pragma once

#include "app/service/InstanceLock.h"

#include <optional>
#include <string>
#include <vector>

// Takes the settings file of the directory the program runs in (the current one) for this
// program through lock. Nothing: the program goes on, holding it (or unchecked, which is
// told on standard error, when the runtime directory cannot be used). Else the exit status,
// what happened told already: 0 once the running program brought its window forward for a
// program with a window, 1 otherwise. program names this program in its record. file: the
// settings file when it is not QevW.Ini in the current directory (--settings).
std::optional<int> ClaimSettingsFile(TInstanceLock& lock, const char* program, bool window,
                                     const std::string& file = {});

namespace line {
struct TPortHolder;
}

// The qevw programs among a port's holders, with the settings file each runs on where its
// record in this user's runtime directory tells it (another user's is known by its command
// name alone, without one).
std::vector<TInstanceRecord> QevwAmong(const std::vector<line::TPortHolder>& holders);
