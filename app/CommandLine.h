// qevw's command line, read with Qt's parser before the application object exists (whether
// there is a window to show decides which platform Qt starts with).
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
    enum class TAction { Run, Help, Version, Error };
    TAction Action = TAction::Run;
    std::string Error;               // for Error: why, in one line
    std::string HelpText;            // the usage text (for Help, and after an Error)
    std::string SettingsDir;         // -C: run as if started there
    bool User = false;               // --user: the per-user directories
    bool Headless = false;           // --headless: no window, no tray icon, no boxes
    std::string Port;                // --port: COM n's device for this run
    std::string Trace;               // --trace: the line monitor's trace file for this run
    std::vector<std::string> QtArgs; // what is Qt's own (-platform NAME, ...), for it to take
};

// Reads argv[1..]; Qt's own options (-platform, -display, ...) are passed on in QtArgs.
TCommandLine ParseCommandLine(int argc, char** argv);

// True when Qt has a display to reach: DISPLAY or WAYLAND_DISPLAY set, or a -platform (or
// QT_QPA_PLATFORM) chosen by the user.
bool DisplayReachable(const TCommandLine& line);
