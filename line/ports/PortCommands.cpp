/*
 * Each call lists the system's ports afresh, hands them to the rule maker or the checker, and
 * turns the result into text and an exit status.
 */
#include "line/ports/PortCommands.h"

#include "line/ports/PortDoctor.h"

namespace line {

int RunUdevRule(const std::string& device, ERuleUnit unit, std::ostream& out, std::ostream& err) {
    const TUdevRule rule = MakeUdevRule(device, MakeSystemPortList()->Ports(), unit);
    if (rule.Text.empty()) {
        err << rule.Error << "\n";
        return 1;
    }
    out << rule.Text;
    return 0;
}

int RunCheckPort(const std::string& device, std::ostream& out) {
    const TPortReport report = CheckPort(device, SystemPortView(MakeSystemPortList()->Ports()));
    out << FormatReport(report);
    // Findings that are mere notes still give 0.
    return report.CanServe() ? 0 : 1;
}

} // namespace line
