// The commands of the command line that look at a port instead of serving it.
#pragma once

#include "app/service/CommandLine.h"

// --udev-rule and --check-port: the report on standard output, a reason on standard error;
// the exit status.
int RunPortCommand(const TCommandLine& line);
