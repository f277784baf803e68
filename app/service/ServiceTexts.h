// What the service says on standard error about its start and its line, in the user's
// language: which directories it lends, a start directory it would not lend, a drive's
// directory that is missing, the port opened and back, the drives confined by a network
// line, the settings kept as edited and the status while the port is tried again. (Errors
// have theirs in ErrorText.h.)
#pragma once

#include <array>
#include <string>

// Started in notLent (the home directory or /, without a settings file): run as --user does.
std::string NotLentText(const std::string& notLent, const std::string& settingsDir,
                        const std::string& drives);
// The directories the drives A:, B:, C: lend.
std::string LentText(const std::array<std::string, 3>& directories);
// A drive's directory that does not exist at start-up; lent: what the drive lends instead.
std::string MissingDriveText(int drive, const std::string& directory, const std::string& lent);
// port: "COM1 (/dev/ttyUSB0)".
std::string PortOpenedText(const std::string& port);
std::string PortReopenedText(const std::string& port);
// A network line keeps the drives in their trees whatever the settings say.
std::string ConfinedText(const std::string& path);
// Another program runs on the settings file: it brought its window to the front; it has
// none; or (for a program without a window) it runs. program: "qevw" or "qevwd".
std::string InstanceRaisedText(const std::string& file, const std::string& program, int pid);
std::string InstanceWithoutWindowText(const std::string& file, const std::string& program, int pid);
std::string InstanceRunsText(const std::string& file, const std::string& program, int pid);
// Whether another program runs on the settings file cannot be known: why.
std::string InstanceUncheckedText(const std::string& reason);
// The port another qevw serves, at start-up: the program ends unless asked to wait.
std::string PortServedEndText();
// keys: the settings kept as the user edited them in file (its name) while the program ran.
std::string KeptEditsText(const std::string& file, const std::string& keys);
// The line's status while its port does not open: it is tried again.
std::string RetryingStatusText(const std::string& status);
// The name of a port without a device: "COM1 (no device)".
std::string NoDeviceText();
