// qevwd: lends three host directories to a pocket computer on a serial line, without a
// window.
#include "app/service/CommandLine.h"
#include "app/service/ServiceRun.h"
#include "app/service/StartDirectory.h"

int main(int argc, char* argv[]) {
    CatchSignals("qevwd");
    const TCommandLine line = ParseCommandLine(argc, argv, TProgram::Service);
    if (const auto status = AnswerCommandLine(line, "qevwd", QEVW_VERSION))
        return *status;
    const auto start = EnterStartDirectoryOrSay(line, "qevwd");
    if (!start)
        return 1;
    return RunWithoutWindow(line, *start);
}
