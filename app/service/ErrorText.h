// Every error a user can meet, as the user reads it: what it is about, the reason in words,
// what to do next, and on a line of its own the code for reports. The error box, standard
// error and the line monitor all show these texts, in the user's language.
#pragma once

#include <exception>
#include <string>

// The text for an exception the central handler meets; an exception of no known kind keeps
// its own message.
std::string UserErrorText(const std::exception& e);
// The same for a run without a window: the next step is the settings file or the command
// line, never a dialog.
std::string HeadlessErrorText(const std::exception& e);

// A directory the chooser or a drive cannot enter (error: the system's error number).
std::string DirectoryErrorText(const std::string& directory, int error);
// The line monitor's trace file that cannot be opened.
std::string TraceFileErrorText(const std::string& file, const std::string& reason);
// The settings file that cannot be read at start-up (error: the system's error number, or
// the settings file's own "not a regular file").
std::string SettingsReadErrorText(const std::string& file, int error);
// A speed in the settings dialog that is no number.
std::string SpeedErrorText(const std::string& text);
