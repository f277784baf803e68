// Why a serial device cannot be had: which program holds it, or why it vanished right after
// it appeared. Two programs are what users meet: ModemManager probing a ttyACM port as a
// modem, and brltty taking CH340 and CP210x adapters for braille displays. The advice names
// the package and the one-line fix.
#pragma once

#include "line/ports/SerialPortList.h"

#include <string>
#include <vector>

namespace line {

struct TPortHolder {
    int Pid = 0;
    std::string Name; // the process's command name
};

// Processes with the device open, found through <procRoot>/<pid>/fd. Processes whose
// descriptors this user may not read are not found.
std::vector<TPortHolder> FindHolders(const std::string& devicePath,
                                     const std::string& procRoot = "/proc");
// Whether a process of that command name runs.
bool ProcessRuns(const std::string& name, const std::string& procRoot = "/proc");

// For an open that failed because the device is busy. device: what was opened; info: what
// the device list knew of it (ids for the udev rule), or null. Empty when nothing is known.
std::string BusyAdvice(const std::string& device, const std::vector<TPortHolder>& holders,
                       bool modemManagerRuns, const TSerialPortInfo* info);

// For a device that vanished within seconds of appearing. Empty unless it is an adapter that
// brltty claims and brltty is there.
std::string VanishedAdvice(const TSerialPortInfo& lastSeen, bool brlttyPresent);
// CH340/CH341 (QinHeng) and CP210x (Silicon Labs): the ids brltty's udev rules claim.
bool BrlttyClaims(const TSerialPortInfo& info);
// brltty installed (its program or its udev rules) or running.
bool BrlttyPresent(const std::string& root = "/", const std::string& procRoot = "/proc");

// The udev rule that makes ModemManager leave the adapter alone, one line.
std::string ModemManagerRule(const TSerialPortInfo* info);

} // namespace line
