#include "app/service/PortCommand.h"

#include "line/ports/PortCommands.h"

#include <iostream>

int RunPortCommand(const TCommandLine& line) {
    const int status = line.Action == TCommandLine::TAction::UdevRule
                           ? platform::RunUdevRule(line.PortDevice,
                                                   line.UserUnit ? platform::ERuleUnit::User
                                                                 : platform::ERuleUnit::System,
                                                   std::cout, std::cerr)
                           : platform::RunCheckPort(line.PortDevice, std::cout);
    std::cout.flush();
    return status;
}
