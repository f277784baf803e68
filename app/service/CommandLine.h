// qevw's and qevwd's command line, read before any application object exists (whether there
// is a window to show decides which platform Qt starts with).
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
    // UdevRule and CheckPort (qevwd only) end after their report instead of serving.
    enum class TAction { Run, Help, Version, Error, UdevRule, CheckPort };
    TAction Action = TAction::Run;
    std::string Error;               // for Error: why, in one line
    std::string HelpText;            // the usage text (for Help, and after an Error)
    std::string Program;             // "qevw" or "qevwd": which program reads it
    std::string SettingsDir;         // -C: run as if started there
    std::string SettingsFile;        // --settings (qevwd): this file in place of QevW.Ini
    std::string PortDevice;          // the device --udev-rule or --check-port names
    bool UserUnit = false;           // --user-unit: the udev rule starts the user unit
    bool User = false;               // --user: the per-user directories
    bool Headless = false;           // --headless: no window, no tray icon, no boxes
    std::string Port;                // --port: COM n's device for this run
    std::string Trace;               // --trace: the line monitor's trace file for this run
    bool Wait = false;               // --wait: a port another qevw serves is waited for
    std::vector<std::string> QtArgs; // what is Qt's own (-platform NAME, ...), for it to take
};

// Which program reads it: the desktop program qevw, or the service without a window qevwd,
// which has neither --headless nor Qt's own options.
enum class TProgram { Desktop, Service };

// Reads argv[1..]; Qt's own options (-platform, -display, ...) are passed on in QtArgs.
TCommandLine ParseCommandLine(int argc, char** argv, TProgram program = TProgram::Desktop);

// The display Qt would start on. Qt's platform plugin aborts the program when the display
// it is given cannot be reached, so a server is looked for first: an X display's socket
// (-display, else DISPLAY) or the Wayland socket (WAYLAND_DISPLAY) must take a connection,
// and an X server must answer a connection setup as one (within a second).
// A -platform (or QT_QPA_PLATFORM) the user chose is taken as reachable: Qt judges it.
struct TDisplay {
    enum class TState { Reachable, None, Unreachable };
    TState State = TState::None;
    std::string Name; // for Unreachable: the display that was named
};
TDisplay FindDisplay(const TCommandLine& line);
bool DisplayReachable(const TCommandLine& line);
