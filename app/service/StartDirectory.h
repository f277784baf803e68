// Where qevw runs: the directory its settings file is in (it is entered, so relative names
// in the settings mean the same as before) and the directory its drives default to.
#pragma once

#include "app/service/CommandLine.h"

#include <optional>
#include <string>

struct TStartDirectory {
    std::string SettingsDir;  // entered; the settings file is here
    std::string SettingsFile; // its whole name: QevW.Ini here, or what --settings named
    std::string DriveDefault; // a drive without a directory in the settings gets this one
    // Started without -C, --user or --settings in the home directory or /, which hold no
    // settings file: run as --user does instead; this is the directory that was not lent.
    std::string NotLent;
};

// Without -C or --user: the current directory for both. -C DIR: DIR for both, made when
// missing. --user: $XDG_CONFIG_HOME/qevw (or ~/.config/qevw) for the settings and ~/qevw for
// the drives, both made when missing, so the home directory itself (every dotfile) is never
// served by default. Without any of them, in the home directory or / holding no QevW.Ini, as
// --user (such a directory is lent only by its settings file or -C). --settings FILE: FILE's
// directory (made when missing) for the settings; the drives in the state directory systemd
// gives ($STATE_DIRECTORY, its first entry, made when missing), else in FILE's directory, but
// never in the root directory. Nothing, with error set, when a directory cannot be made or
// entered, or FILE is no file's name.
std::optional<TStartDirectory> EnterStartDirectory(const TCommandLine& line, std::string& error);
