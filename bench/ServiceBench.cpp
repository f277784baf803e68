// qevwd's figures: resident memory while serving, what of a window system its address space
// holds, and how soon after exec it answers the first command; qevw --headless beside it.
//   servicebench QEVWD QEVW [rounds]
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using TClock = std::chrono::steady_clock;

// The dispatcher waits this long before it answers any command, by design.
constexpr double PauseMs = 100;

// Beginnings of file names: RunOnce looks for them after a slash in the maps, so any version
// suffix still matches.
const char* const WindowLibraries[] = {"libQt6Gui",   "libQt6Widgets", "libX11",    "libxcb",
                                       "libEGL",      "libGL",         "libOpenGL", "libfontconfig",
                                       "libfreetype", "libharfbuzz"};
// Qt without its windows, and the Unicode library it brings.
const char* const CoreLibraries[] = {"libQt6Core", "libicu"};

// Finds the first "field:" in the text and lets atol skip the blanks after the colon and stop at
// the unit: "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
long StatusKiB(const std::string& status, const std::string& field) {
    const std::size_t at = status.find(field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
}

// What one start of a program yielded. The numbers begin at -1, which stands for not measured; for
// firstAnswerMs it also keeps the retry loop in RunOnce going.
struct TRun {
    double firstAnswerMs = -1; // exec to the first reply's last byte
    long rssKiB = -1, hwmKiB = -1;
    std::vector<std::string> windowLibraries;
    std::vector<std::string> coreLibraries;
    int exitStatus = -1;
};

// One start in a fresh directory: the first command is sent as soon as the program holds its
// line, and sent again when the open emptied the line before it was read.
TRun RunOnce(const std::vector<std::string>& argv, const fs::path& root, int round) {
    TRun run;
    TPtyPair pty;
    // Raw mode is set before the program starts, so the terminal neither echoes nor translates the
    // binary bytes of the protocol.
    termios t{};
    ::tcgetattr(pty.Master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty.Master, TCSANOW, &t);
    const fs::path dir = root / ("run" + std::to_string(round));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the child starts.
    std::ofstream(dir / "QevW.Ini")
        << "[Devices]\nCOM1=" << pty.SlavePath << "\n[Comm]\nParity=0\n";
    TChildIo io = TChildIo::Files((dir / "out.txt").string(), (dir / "err.txt").string());
    io.session = true;
    // Taken before the child is created, so the figure includes the cost of starting the process
    // as well as its own start-up.
    const auto start = TClock::now();
    TChild child(argv, {"LC_ALL=C.UTF-8"}, dir.string(), io);
    // Sending waits until the child has the slave end open. After ten seconds the wait is given up
    // and the attempts below run regardless.
    while (!child.Holds(pty.SlavePath) && TClock::now() - start < 10s)
        std::this_thread::sleep_for(200us);
    TPocketDriver pocket(pty.Master);
    // Short, yet well above the dispatcher's 100 ms pause. The clock is not restarted for a new
    // attempt, so a lost command adds its 300 ms to the figure.
    pocket.SetTimeout(300ms);
    for (int attempt = 0; attempt < 20 && run.firstAnswerMs < 0; ++attempt) {
        try {
            if (pocket.DiskFree(0).ok)
                run.firstAnswerMs =
                    std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        } catch (const qevw::pocket::EPocketTimeOut&) {
        }
        pocket.TakeLog();
    }
    // Five more commands, for drives 0, 1, 2, 0 and 1, come before the memory is read, so the
    // figures are of a program that has been serving and not of one just started.
    pocket.SetTimeout(3s);
    for (int i = 0; i < 5; ++i)
        pocket.DiskFree(static_cast<std::uint8_t>(i % 3));
    // Status and maps must be read while the child still runs, thus before the SIGTERM below.
    const std::string proc = "/proc/" + std::to_string(child.Pid());
    const std::string status = ReadAll(proc + "/status");
    run.rssKiB = StatusKiB(status, "VmRSS");
    run.hwmKiB = StatusKiB(status, "VmHWM");
    const std::string maps = ReadAll(proc + "/maps");
    for (const char* library : WindowLibraries)
        if (maps.find(std::string("/") + library) != std::string::npos)
            run.windowLibraries.push_back(library);
    for (const char* library : CoreLibraries)
        if (maps.find(std::string("/") + library) != std::string::npos)
            run.coreLibraries.push_back(library);
    child.Signal(SIGTERM);
    run.exitStatus = child.Wait(10s);
    return run;
}

// Takes a copy because it sorts. With an even count it gives the upper of the two middle values:
// 1, 2, 3, 4 gives 3. An empty list gives -1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Arguments the format does not use are ignored by snprintf, so the defaults let one function
// serve one to three figures. Text beyond 127 characters is cut off.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Prints one tab-separated row; a dash stands for a figure without a goal or verdict.
void Row(const std::string& figure, const std::string& measured, const std::string& goal = "-",
         const std::string& verdict = "-") {
    std::printf("%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), goal.c_str(),
                verdict.c_str());
}

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QEVWD QEVW [rounds]\n", argv[0]);
        return 2;
    }
    // A count that is no number reads as 0 and is raised to 1, so the lists below are never empty.
    // The default of 9 is odd, which gives the median a true middle value.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer;
    // root is taken from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qevw-servicebench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const fs::path root = tmpl;
    struct TProgram {
        const char* name;
        std::vector<std::string> argv;
    };
    // Paths are made absolute here, against this process's directory, because each child is given
    // a directory of its own.
    const TProgram programs[] = {
        {"qevwd", {fs::absolute(argv[1]).string()}},
        {"qevw --headless", {fs::absolute(argv[2]).string(), "--headless"}}};
    // Counts on across both programs so that no two runs share a directory: with 9 rounds the
    // first program gets run0 to run8, the second run9 to run17.
    int round = 0;
    for (const TProgram& program : programs) {
        std::vector<double> answers, rss, hwm;
        std::vector<std::string> libraries;
        std::vector<std::string> core;
        bool exitedWell = true;
        for (int r = 0; r < rounds; ++r) {
            const TRun run = RunOnce(program.argv, root, round++);
            answers.push_back(run.firstAnswerMs);
            rss.push_back(static_cast<double>(run.rssKiB) / 1024);
            hwm.push_back(static_cast<double>(run.hwmKiB) / 1024);
            // The union over all rounds, each name once: a library mapped in a single round is
            // enough to miss the goal of none.
            for (const std::string& l : run.windowLibraries)
                if (std::find(libraries.begin(), libraries.end(), l) == libraries.end())
                    libraries.push_back(l);
            for (const std::string& l : run.coreLibraries)
                if (std::find(core.begin(), core.end(), l) == core.end())
                    core.push_back(l);
            exitedWell = exitedWell && run.exitStatus == 0 && run.firstAnswerMs >= 0;
        }
        // Goals apply to the first program; the second is measured the same way and printed beside
        // it for comparison.
        const bool service = std::string(program.name) == "qevwd";
        const std::string name = program.name;
        const double rssMiB = Median(rss);
        Row(name + ": resident memory while serving (VmRSS; VmHWM), median",
            Format("%.1f MiB; %.1f MiB", rssMiB, Median(hwm)), service ? "<= 8 MiB" : "-",
            service ? Met(rssMiB <= 8) : "-");
        std::string mapped;
        for (const std::string& l : libraries)
            mapped += (mapped.empty() ? "" : ", ") + l;
        Row(name + ": window libraries in /proc/PID/maps", mapped.empty() ? "none" : mapped,
            service ? "none" : "-", service ? Met(mapped.empty()) : "-");
        std::string coreMapped;
        for (const std::string& l : core)
            coreMapped += (coreMapped.empty() ? "" : ", ") + l;
        Row(name + ": Qt Core and ICU in /proc/PID/maps", coreMapped.empty() ? "none" : coreMapped,
            service ? "none" : "-", service ? Met(coreMapped.empty()) : "-");
        // The fixed pause is taken off before judging: a median of 142 ms counts as 42 ms and
        // meets the 50 ms goal. The slowest round is shown but not judged.
        const double first = Median(answers);
        Row(name + ": exec to the first answer, minus the 100 ms pause (median; slowest)",
            Format("%.1f ms; %.1f ms", first - PauseMs,
                   *std::max_element(answers.begin(), answers.end()) - PauseMs),
            service ? "<= 50 ms" : "-", service ? Met(first - PauseMs <= 50) : "-");
        // Unlike the rows above, this one holds both programs to its goal.
        Row(name + ": every run answered and ended with status 0", exitedWell ? "yes" : "no", "yes",
            Met(exitedWell));
    }
    // With an error code given, a failed removal does not throw. Missed goals show in the rows
    // alone, as the exit status stays 0.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
