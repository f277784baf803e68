// qevwd: lends three host directories to a pocket computer on a serial line, without a
// window.
#include "app/service/CommandLine.h"
#include "app/service/PortCommand.h"
#include "app/service/ServiceRun.h"
#include "app/service/StartDirectory.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    CatchSignals("qevwd");
    const TCommandLine line = ParseCommandLine(argc, argv, TProgram::Service);
    switch (line.Action) {
    case TCommandLine::TAction::Help:
        std::fputs(line.HelpText.c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Version:
        std::printf("qevwd %s\n", QEVW_VERSION);
        return 0;
    case TCommandLine::TAction::Error:
        std::fprintf(stderr, "qevwd: %s\n\n%s", line.Error.c_str(), line.HelpText.c_str());
        return 2;
    case TCommandLine::TAction::UdevRule:
    case TCommandLine::TAction::CheckPort:
        return RunPortCommand(line);
    case TCommandLine::TAction::Run:
        break;
    }
    std::string error;
    const auto start = EnterStartDirectory(line, error);
    if (!start) {
        std::fprintf(stderr, "qevwd: %s\n", error.c_str());
        return 1;
    }
    return RunWithoutWindow(line, *start);
}
