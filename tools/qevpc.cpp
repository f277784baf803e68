// qevpc: the pocket computer's side of the file service on the command line, to use
// and check a host's drives without the pocket computer.
#include "line/NetAddress.h"
#include "tools/NetBridge.h"
#include "tools/PocketCommands.h"
#include "tools/PocketDriver.h"
#include "tools/PocketLine.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <iostream>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qevw::pocket;
using Clock = std::chrono::steady_clock;

// These values are the exit statuses promised in the help text below; change both together.
enum TExit {
    ExitOk = 0,
    ExitRefused = 1,
    ExitUsage = 2,
    ExitTimeOut = 3,
    ExitLine = 4,
    ExitLocal = 5
};

const char* const Help = R"(Usage: qevpc [options] DEVICE COMMAND ARGS...

Talks to qevw as the pocket computer does, over the serial device DEVICE
(for instance /dev/ttyUSB1, the far end of a null-modem cable from qevw's port).
The defaults are qevw's own line settings: 9600 bit/s, 8 data bits, odd parity.
DEVICE is taken for this program alone, as qevw takes its port; one in use by
another program is refused, naming it. DEVICE may also be a network serial line:
rfc2217://HOST:PORT (an RFC 2217 server such as ser2net, which is sent the line
settings) or socket://HOST:PORT (a raw TCP stream).
Names are D:NAME with D one of A:, B:, C: (A: when left out), in 8+3 form;
the host compares them byte for byte, so case counts. Names go on the line in
code page 932 (Shift-JIS), as the host's drives take them: a name of 4 Japanese
characters fits 8 bytes. Each command has the
host rescan the drive first, so files made on the host since are seen.

Commands:
  ls [D:][PATTERN]        list entries (PATTERN: '?' any character, '*' the rest
                          of the name or extension; without a dot any extension)
  get D:NAME [LOCALFILE]  copy a file from the host (default: NAME here)
  put LOCALFILE [D:NAME]  copy a file to the host (default: A: and its own name);
                          an existing name is refused: rm it first
  rm D:NAME               delete a file
  mv D:OLD D:NEW          rename a file on one drive
  cd D:DIR                point the drive at DIR (relative to its directory,
                          or an absolute path, or "B:SUB" for drive B:'s SUB)
  df [D:]                 free space (the host caps the figure at 16777215)
  stat D:NAME             attributes, size and time of an entry

Options:
  -b BAUD     line speed, any integer rate the device takes (default 9600)
  -d BITS     data bits, 5 to 8 (default 8)
  -P PARITY   none, odd, even, mark or space (default odd)
  -t SECONDS  how long to wait for each answer of the host (default 3)
  -c CODEPAGE names on the line: 932 (Shift-JIS, default) or 0 (bytes as typed),
              as qevw's [Names] Codepage
  -a          ls: hidden entries too
  -q          no progress bar and no summary lines
  -p          progress bar even when standard error is no terminal
  -h, --help  this text
  --version   the version

Exit status:
  0  done
  1  refused by host (the host's error reply); cd cannot tell a directory
     that does not exist (the host's reply is the same) and ends with 0
  2  usage error (unknown command, bad option, a name that does not fit 8+3:
     the message gives the alias the host lists such a name under)
  3  no answer from the host within the time-out (part of the way through a
     get or put: how many bytes had gone)
  4  line or device error (cannot open DEVICE, hang-up, garbled answer)
  5  local file error (cannot read or write a file on this side)
)";

// Redrawn at most ten times a second; the last state always.
class TProgressBar {
public:
    TProgressBar(std::string label, bool shown) : FLabel(std::move(label)), FShown(shown) {}
    // When a transfer throws, unwinding runs this before the handler in main, so the error message
    // starts on a line of its own.
    ~TProgressBar() { Finish(); }
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void operator()(std::uint64_t done, std::uint64_t total) {
        if (!FShown)
            return;
        const auto now = Clock::now();
        // The first call and the one with done equal to total are exempt from the limit. Calls at
        // 0, 40 and 120 ms into a transfer draw at 0 and 120.
        if (FDrawn && now - FLast < std::chrono::milliseconds(100) && done != total)
            return;
        FLast = now;
        FDrawn = true;
        const double seconds = std::chrono::duration<double>(now - FStart).count();
        // The average since the bar was constructed, not the momentary speed; with no time elapsed
        // it is 0 instead of a division by zero.
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        std::string bar;
        char percent[16] = "";
        // An empty file has total 0: the divisions are skipped and only the byte counts and rate
        // are shown.
        if (total > 0) {
            // For 5000 of 20000 bytes this gives 5 filled cells, 15 dots and 25%. done must not
            // exceed total, because 20 - filled is unsigned and would wrap.
            const auto filled = static_cast<std::size_t>(done * 20 / total);
            bar = "[" + std::string(filled, '#') + std::string(20 - filled, '.') + "] ";
            std::snprintf(percent, sizeof percent, "%3u%%  ",
                          static_cast<unsigned>(done * 100 / total));
        }
        std::fprintf(stderr, "\r%s  %s%s%llu/%llu bytes  %.0f B/s ", FLabel.c_str(), bar.c_str(),
                     percent, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total), rate);
        std::fflush(stderr);
    }
    // Called before the summary line and again by the destructor; clearing FDrawn keeps the
    // newline to one. Clearing FShown makes later progress steps silent.
    void Finish() {
        if (FDrawn)
            std::fputc('\n', stderr);
        FDrawn = false;
        FShown = false;
    }

private:
    std::string FLabel;
    bool FShown;
    bool FDrawn = false;
    Clock::time_point FStart = Clock::now();
    Clock::time_point FLast{};
};

// "dir/A.TXT" gives "A.TXT"; a path without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The added "/." resolves only if path is a directory or a link to one; for a regular file the
// lookup fails. A directory the user may not search also counts as false.
bool IsDirectory(const std::string& path) {
    return ::access((path + "/.").c_str(), F_OK) == 0;
}

// The temporary file goes first, since nothing more runs once the default action ends the process.
// Raising the signal again with its default action lets the parent see a death by signal instead
// of an ordinary exit.
void OnSignal(int sig) {
    RemovePendingTempFile();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

struct TOptions {
    TLineSettings line;
    std::chrono::milliseconds timeout{3000};
    bool all = false;
    bool quiet = false;
    bool forceProgress = false;
    int codepage = 932;
};

// Checks the command, opens the line, stacks driver and commands on its descriptor, and carries
// out one command. ExitOk is the only value returned: failures leave as exceptions, which main
// turns into exit statuses.
int Run(const TOptions& options, const std::string& device, const std::vector<std::string>& args) {
    // args is never empty, because main refuses fewer than two operands; so args[0] exists and
    // args.size() - 1 below cannot wrap.
    const std::string& command = args[0];
    // Arguments are checked before the line is touched.
    static const struct {
        const char* name;
        std::size_t least, most; // arguments after the command
    } table[] = {{"ls", 0, 1}, {"get", 1, 2}, {"put", 1, 2}, {"rm", 1, 1},
                 {"mv", 2, 2}, {"cd", 1, 1},  {"df", 0, 1},  {"stat", 1, 1}};
    const auto row = std::find_if(std::begin(table), std::end(table),
                                  [&](const auto& r) { return command == r.name; });
    if (row == std::end(table))
        throw EPocketUsage("unknown command '" + command + "' (qevpc --help)");
    // The command itself is not counted: "get B:X.TXT out" has three entries, hence two arguments,
    // within get's range of 1 to 2.
    if (args.size() - 1 < row->least || args.size() - 1 > row->most)
        throw EPocketUsage("wrong number of arguments for " + command + " (qevpc --help)");

    // Given back however the command ends, so the device is free for the next program. A
    // network line goes through a bridge that closes its own ends.
    struct TOpenLine {
        int fd = -1;
        // fd stays -1 for a network line, so nothing is closed here then. Being declared before
        // the driver and the commands, this object is destroyed after them, and the descriptor
        // outlives its users.
        ~TOpenLine() {
            if (fd >= 0)
                CloseLine(fd);
        }
    } line;
    std::unique_ptr<TNetBridge> bridge;
    // A borrowed copy: the descriptor belongs to either line or bridge, and must not be closed
    // through this variable.
    int fd = -1;
    if (line::IsNetworkLineName(device)) {
        bridge = std::make_unique<TNetBridge>(device, options.line);
        fd = bridge->Fd();
    } else {
        line.fd = OpenLine(device, options.line);
        fd = line.fd;
        ::tcflush(fd, TCIOFLUSH); // what an earlier session left on the line is no answer of ours
    }
    TPocketDriver driver(fd, options.timeout);
    // Each chunk is one command and one progress step: about two seconds of the line.
    const std::size_t chunk =
        std::clamp<std::size_t>(static_cast<std::size_t>(options.line.baud) / 5, 2048, 65536);
    TPocketCommands commands(driver, chunk, options.codepage);
    // -q wins over -p. The test is on standard error, where the bar is drawn, so redirecting
    // standard output does not hide it.
    const bool progress = !options.quiet && (options.forceProgress || ::isatty(2));

    if (command == "ls") {
        const TDriveName where = ParseDriveName(args.size() > 1 ? args[1] : "");
        const auto entries = commands.List(where.drive, where.name, options.all);
        for (const TEntry& entry : entries)
            std::cout << FormatEntry(entry, options.codepage) << "\n";
        if (!options.quiet)
            std::cout << entries.size() << (entries.size() == 1 ? " entry" : " entries") << "\n";
    } else if (command == "get") {
        const TDriveName from = ParseDriveName(args[1]);
        // The packed name is not used here. The call comes before the bar and the transfer, so an
        // exception from it leaves with neither started.
        PackTyped(from.name, options.codepage);
        std::string local = args.size() > 2 ? args[2] : from.name;
        // "get B:LOG.TXT /tmp" writes /tmp/LOG.TXT. The test also covers the default name, when a
        // local directory happens to be called the same.
        if (IsDirectory(local))
            local += "/" + from.name;
        TProgressBar bar("get " + from.Text(), progress);
        // Passed by reference because the bar cannot be copied, and its drawing state has to be
        // the one that Finish sees.
        const auto bytes = commands.Get(from, local, std::ref(bar));
        // Ends the bar's line on standard error before the summary goes to standard output; on a
        // terminal the two would otherwise share a line.
        bar.Finish();
        if (!options.quiet)
            std::cout << from.Text() << " -> " << local << ": " << bytes << " bytes\n";
    } else if (command == "put") {
        const std::string& local = args[1];
        TDriveName to = ParseDriveName(args.size() > 2 ? args[2] : "");
        // A drive alone keeps the local name: "put docs/A.TXT B:" sends to A.TXT on drive B:. With
        // no second argument the name is empty as well.
        if (to.name.empty())
            to.name = BaseName(local);
        PackTyped(to.name, options.codepage);
        TProgressBar bar("put " + to.Text(), progress);
        const auto bytes = commands.Put(local, to, std::ref(bar));
        bar.Finish();
        if (!options.quiet)
            std::cout << local << " -> " << to.Text() << ": " << bytes << " bytes\n";
    } else if (command == "rm") {
        commands.Remove(ParseDriveName(args[1]));
    } else if (command == "mv") {
        const TDriveName from = ParseDriveName(args[1]);
        // The first name's drive is the default for the second, so "mv B:OLD NEW" stays on B:
        // instead of falling back to A:.
        commands.Move(from, ParseDriveName(args[2], from.drive));
    } else if (command == "cd") {
        commands.ChangeDirectory(ParseDriveName(args[1]));
    } else if (command == "df") {
        const TDriveName where = ParseDriveName(args.size() > 1 ? args[1] : "");
        if (!where.name.empty())
            throw EPocketUsage("df takes a drive only, such as B:");
        const auto bytes = commands.DiskFree(where.drive);
        // 0xFFFFFF is 16777215, the cap named in the help text; a figure that reaches it is only a
        // lower bound, hence "or more".
        std::cout << where.Text() << " " << bytes << " bytes free"
                  << (bytes >= 0xFFFFFF ? " or more" : "") << "\n";
    } else {
        // Only stat can get here, since the table has refused every unknown name. A command added
        // to the table without a branch of its own would be run as stat.
        std::cout << FormatStat(commands.Stat(ParseDriveName(args[1])));
    }
    return ExitOk;
}

// Standard output is flushed first, so that results already printed come before the error when
// both streams go to the same place.
int Fail(int code, const std::string& message) {
    std::cout.flush();
    std::cerr << "qevpc: " << message << "\n";
    return code;
}

} // namespace

// Reads the options, passes the operands to Run and maps each kind of exception to its exit
// status. The catch clauses are tried from top to bottom, so a class must stand ahead of any of
// its bases; runtime_error stays last, for what nothing more specific has taken.
int main(int argc, char** argv) {
    TOptions options;
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    try {
        // By default getopt_long moves operands behind the options, so "qevpc DEVICE ls -a" works
        // too, and optind ends at the first operand.
        for (int c;
             (c = ::getopt_long(argc, argv, "b:d:P:t:c:aqph", longOptions, nullptr)) != -1;) {
            switch (c) {
            case 'b': {
                char* end = nullptr;
                const long baud = std::strtol(optarg, &end, 10);
                // *end rejects trailing text such as "9600x". The INT32_MAX bound makes the cast
                // to 32 bits lossless.
                if (*optarg == '\0' || *end != '\0' || baud <= 0 || baud > INT32_MAX)
                    throw EPocketUsage("-b takes a baud rate, such as 9600");
                options.line.baud = static_cast<std::uint32_t>(baud);
                break;
            }
            case 'd': {
                const std::string bits = optarg;
                // Exactly one character is accepted, so "08" is refused, and subtracting '0' below
                // turns '7' into 7.
                if (bits.size() != 1 || bits[0] < '5' || bits[0] > '8')
                    throw EPocketUsage("-d takes data bits, 5 to 8");
                options.line.dataBits = static_cast<std::uint8_t>(bits[0] - '0');
                break;
            }
            case 'P': {
                const auto parity = ParityCode(optarg);
                if (!parity)
                    throw EPocketUsage("-P takes none, odd, even, mark or space");
                options.line.parity = *parity;
                break;
            }
            case 't': {
                char* end = nullptr;
                const double seconds = std::strtod(optarg, &end);
                // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too;
                // seconds <= 0 would be false for it.
                if (*optarg == '\0' || *end != '\0' || !(seconds > 0) || seconds > 3600)
                    throw EPocketUsage("-t takes seconds, such as 3 or 0.5");
                // 0.5 becomes 500 ms; the cast cuts off fractions of a millisecond.
                options.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
                break;
            }
            case 'c': {
                const std::string codepage = optarg;
                if (codepage != "932" && codepage != "0")
                    throw EPocketUsage("-c takes 932 or 0");
                options.codepage = codepage == "0" ? 0 : 932;
                break;
            }
            case 'a':
                options.all = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'p':
                options.forceProgress = true;
                break;
            // Help returns at once, so options after it are not looked at and no DEVICE is needed.
            case 'h':
                std::cout << Help;
                return ExitOk;
            // Reached through --version only: V is not among the short options, so -V ends in the
            // default case.
            case 'V':
                std::cout << "qevpc " << QEVW_VERSION << "\n";
                return ExitOk;
            default:
                // getopt_long has already printed what was wrong with the option, so this only
                // points to the help.
                throw EPocketUsage("see qevpc --help");
            }
        }
        if (argc - optind < 2)
            throw EPocketUsage("DEVICE and COMMAND are needed (qevpc --help)");
        const std::string device = argv[optind];
        // Everything after DEVICE: the command at index 0, then its arguments.
        const std::vector<std::string> args(argv + optind + 1, argv + argc);
        // Installed before Run, so that an interrupted transfer goes through the cleanup in
        // OnSignal.
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
        return Run(options, device, args);
    } catch (const EPocketUsage& e) {
        return Fail(ExitUsage, e.what());
    } catch (const std::invalid_argument& e) {
        // OpenLine throws this for a framing that cannot be mapped, which counts as a usage error
        // and not as a line error.
        return Fail(ExitUsage, e.what());
    } catch (const EPocketRefused& e) {
        return Fail(ExitRefused, e.what());
    } catch (const EPocketStopped& e) {
        return Fail(ExitTimeOut, std::string("no answer from host: ") + e.what() +
                                     " (is it still running, and the line still there?)");
    } catch (const EPocketTimeOut&) {
        return Fail(ExitTimeOut, "no answer from host (is qevw running and the port right?)");
    } catch (const EPocketLineError& e) {
        return Fail(ExitLine, std::string("line error: ") + e.what());
    } catch (const ELocalFile& e) {
        return Fail(ExitLocal, e.what());
    } catch (const std::runtime_error& e) {
        // Opening or setting up the device.
        const std::string what = e.what();
        // The exception carries no errno, so the cause is looked for in its text. Nothing here
        // calls setlocale, so strerror keeps its English wording.
        const bool denied = what.find("Permission denied") != std::string::npos;
        return Fail(ExitLine,
                    "line error: " + what + (denied ? " (is the user in the dialout group?)" : ""));
    }
}
