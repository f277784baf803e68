/*
 * Carries out the udev rule command or, for whatever other action, the port check, and flushes
 * standard output before handing back the command's status.
 */
#include "app/service/PortCommand.h"

#include "line/ports/PortCommands.h"

#include <iostream>

int RunPortCommand(const TCommandLine& line) {
    const int status =
        line.Action == TCommandLine::TAction::UdevRule
            ? line::RunUdevRule(line.PortDevice,
                                line.UserUnit ? line::ERuleUnit::User : line::ERuleUnit::System,
                                std::cout, std::cerr)
            : line::RunCheckPort(line.PortDevice, std::cout);
    std::cout.flush();
    return status;
}
