// The port commands of the service program, over the system's own view: the udev rule for
// an adapter and the port check. Each writes its result to out, its error to err, and
// returns the exit status.
#pragma once

#include "line/ports/UdevRule.h"

#include <ostream>
#include <string>

namespace line {

// 0 with the rule on out; 1 with the reason on err when no rule can name the adapter.
int RunUdevRule(const std::string& device, ERuleUnit unit, std::ostream& out, std::ostream& err);
// 0 only when the port can be served; the report on out either way.
int RunCheckPort(const std::string& device, std::ostream& out);

} // namespace line
