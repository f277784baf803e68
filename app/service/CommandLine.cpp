/*
 * Turns the arguments into a TCommandLine and finds out whether a display can be used.
 * ParseCommandLine builds one option table for the desktop program or the service, makes the help
 * from it, lets ParseOptions sort the arguments by the table's indexes, and then checks the
 * combinations; the first broken rule ends it through Fail. FindDisplay works on the finished
 * line, since a Qt option kept there can replace the display or choose the platform. It tries the
 * X and Wayland servers with real connections, so that the caller can decide on a window before it
 * makes Qt's application object.
 */
#include "app/service/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One option: its names (a one-letter one first), what it is, and its value's name if it
// takes one. Hidden: left out of the help (Qt's own).
struct TOption {
    // Empty for an option this program does not offer: no argument can match it, but its place in
    // the table stays.
    std::vector<std::string> Names;
    std::string Description;
    // Empty for a plain switch, which then refuses "=value".
    std::string ValueName;
    bool Hidden = false;
};

// The options as given: each by its index in the table, with its value.
struct TGiven {
    std::vector<std::vector<std::string>> Values; // per option, in the order given
    std::vector<std::string> Positional;
    std::string Error;
    bool Set(std::size_t option) const { return !Values[option].empty(); }
    // The last one given wins: "--port a --port b" yields b. An option not given and one given as
    // "--port=" both read as empty, so Set is needed to tell them apart.
    std::string Value(std::size_t option) const {
        return Values[option].empty() ? std::string() : Values[option].back();
    }
};

// "-name" and "--name" alike name an option by any of its names (one letter or long, as Qt's
// own -platform is), "=value" or the next argument gives its value, and "--" ends the options.
TGiven ParseOptions(const std::vector<TOption>& options, int argc, char** argv) {
    TGiven given;
    given.Values.resize(options.size());
    // Unknown names are gathered to the end so that one message lists them all; of the other
    // mistakes only the first is kept.
    std::vector<std::string> unknown;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i)
                given.Positional.emplace_back(argv[i]);
            break;
        }
        // A lone "-" and an empty argument are ordinary arguments, not options.
        if (arg.size() < 2 || arg[0] != '-') {
            given.Positional.push_back(arg);
            continue;
        }
        const std::size_t dashes = arg[1] == '-' ? 2 : 1;
        const std::size_t equals = arg.find('=');
        // In "--port=/dev/ttyS0" dashes is 2 and equals is 6, so name is the 4 characters "port",
        // and written, used in messages, is "--port". One-letter options can't be joined: "-hC" is
        // looked up as the single name "hC".
        const std::string name =
            arg.substr(dashes, equals == std::string::npos ? std::string::npos : equals - dashes);
        const std::string written = arg.substr(0, equals);
        const auto option = std::find_if(options.begin(), options.end(), [&](const TOption& o) {
            return std::find(o.Names.begin(), o.Names.end(), name) != o.Names.end();
        });
        if (option == options.end()) {
            // Whether an unknown option takes a value can't be known, so the argument after it is
            // read on its own.
            unknown.push_back(name);
            continue;
        }
        auto& values = given.Values[static_cast<std::size_t>(option - options.begin())];
        if (option->ValueName.empty()) {
            if (equals != std::string::npos && error.empty())
                error = "Unexpected value after '" + written + "'.";
            // The empty entry marks the switch as given, since Set looks only for an entry.
            values.emplace_back();
        } else if (equals != std::string::npos) {
            values.push_back(arg.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: in "--port --wait" the device is
            // "--wait" and the switch is not set.
            values.emplace_back(argv[++i]);
        } else if (error.empty()) {
            error = "Missing value after '" + written + "'.";
        }
    }
    // Unknown names come before a missing or unexpected value, which may be only a result of the
    // same slip.
    if (unknown.size() == 1) {
        given.Error = "Unknown option '" + unknown.front() + "'.";
    } else if (unknown.size() > 1) {
        given.Error = "Unknown options: ";
        for (std::size_t i = 0; i < unknown.size(); ++i)
            given.Error += (i == 0 ? "" : ", ") + unknown[i];
        given.Error += ".";
    } else {
        given.Error = error;
    }
    return given;
}

// The options' part of the help: names in one column, descriptions beside them wrapped
// within 79 columns.
std::string OptionsHelp(const std::vector<TOption>& options) {
    const auto names = [](const TOption& o) {
        std::string text;
        for (const std::string& name : o.Names)
            text += (text.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") + name;
        return o.ValueName.empty() ? text : text + " <" + o.ValueName + ">";
    };
    std::size_t width = 0;
    for (const TOption& o : options)
        if (!o.Hidden)
            width = std::max(width, names(o).size());
    // Two spaces stand before the names and two after the widest. With a width of 24, column is 28
    // and room is 51.
    const std::size_t column = 2 + width + 2;
    // A line that goes on fits in 79 columns; the description's last line may take the 80th.
    const std::size_t room = 79 - column;
    std::string text = "Options:\n";
    for (const TOption& o : options) {
        if (o.Hidden)
            continue;
        std::string line = "  " + names(o);
        line.resize(column, ' ');
        std::string row;
        std::size_t at = 0;
        while (at < o.Description.size()) {
            // After the last space find gives npos, and min turns that into the end of the text,
            // which is how the last word is known.
            const std::size_t end = std::min(o.Description.find(' ', at), o.Description.size());
            const std::string word = o.Description.substr(at, end - at);
            const bool last = end == o.Description.size();
            const std::size_t length = row.empty() ? word.size() : row.size() + 1 + word.size();
            // A word wider than the room goes on an empty row as it is, so no blank row is written
            // before it. With a room of 51, a length of 52 is let through only for the last word.
            if (!row.empty() && length > room && !(last && length == room + 1)) {
                text += line + row + "\n";
                // Further rows begin with blanks where the names stood.
                line = std::string(column, ' ');
                row.clear();
            }
            row += (row.empty() ? "" : " ") + word;
            at = end + 1;
        }
        text += line + row + "\n";
    }
    return text;
}

// Qt's own options that take a value; they go on to the application object untouched.
const char* const kQtValueOptions[] = {
    "platform", "display", "style", "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon"};

// A variable set to empty text counts as not set.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// An X server answers a connection setup with 0 (failed), 1 (success) or 2 (authenticate)
// first. A port that takes the connection and says anything else, or nothing within a
// second, is no X server (a stale ssh forward, say), and Qt would abort on it.
bool SpeaksX(int fd) {
    // Little-endian, protocol 11.0, no authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // MSG_NOSIGNAL makes a peer that has closed the connection an error here; otherwise SIGPIPE
    // could end the program.
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
        return false;
    pollfd p{fd, POLLIN, 0};
    unsigned char reply = 0xFF;
    // Only the first byte is read. A refusal (0) counts as an answer too, so this shows that a
    // server is there, not that it will let the program in. A peer that closes without a word
    // makes recv return 0, which fails the test.
    return ::poll(&p, 1, 1000) == 1 && ::recv(fd, &reply, 1, 0) == 1 && reply <= 2;
}

// Connects without waiting longer than a second for a host that does not answer; with
// speaksX, the server must answer as an X server does too.
bool Connects(int fd, const sockaddr* address, socklen_t size, bool speaksX) {
    // Takes over fd and closes it whatever the result. The socket must be non-blocking: a
    // connection still under way then gives EINPROGRESS and poll can limit the wait. A failed
    // connection wakes poll as well, so SO_ERROR decides. With speaksX a second wait of up to a
    // second follows.
    bool ok = ::connect(fd, address, size) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, 1000) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ok = ok && (!speaksX || SpeaksX(fd));
    ::close(fd);
    return ok;
}

// A local socket by path; abstract: in the abstract namespace, where X servers listen too.
bool LocalSocketAnswers(const std::string& path, bool speaksX, bool abstract = false) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte: the path is copied one place further on and the
    // cleared structure supplies the zero.
    const std::size_t at = abstract ? 1 : 0;
    // Leaves at least one zero byte after the path, so a file path stays terminated; a longer one
    // is refused instead of cut.
    if (path.empty() || path.size() + at >= sizeof a.sun_path)
        return false;
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The size counts only the bytes in use, because all bytes within it belong to an abstract
    // name and trailing zeros would name another socket. "/tmp/.X11-unix/X0" has 17 bytes, so its
    // abstract form adds 18 to the offset of sun_path.
    return fd >= 0 &&
           Connects(fd, reinterpret_cast<const sockaddr*>(&a),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size()),
                    speaksX);
}

bool XOverTcpAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    // One host name may have several addresses, IPv6 and IPv4 for instance; they are tried in turn
    // until an X server answers on one.
    for (const addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ok = fd >= 0 && Connects(fd, a->ai_addr, a->ai_addrlen, true);
    }
    ::freeaddrinfo(found);
    return ok;
}

// An X display "[host]:N[.S]": a local server's socket for N (abstract or in /tmp/.X11-unix),
// a socket's own path before the colon, or TCP port 6000 + N on host; an X server there.
bool XServerAnswers(const std::string& display) {
    // The last colon is the one before the display number, so a socket path may hold others.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = display.substr(0, colon);
    // In "box:10.0" the colon is at 3 and the dot at 6, which leaves 2 characters, "10", and so
    // port 6010. Without a dot find gives npos, the count becomes huge and substr stops at the end
    // of the text.
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // A transport written before the host is cut off: "tcp/box:0" leaves "box", and "unix/:0"
    // leaves no host and so means a local server.
    if (host.rfind("unix/", 0) == 0 || host.rfind("tcp/", 0) == 0)
        host = host.substr(host.find('/') + 1);
    // The colon may be part of the socket's file name, so the path before it is tried first and
    // then the whole text.
    if (!host.empty() && host.front() == '/')
        return LocalSocketAnswers(host, true) || LocalSocketAnswers(display, true);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return LocalSocketAnswers(path, true, true) || LocalSocketAnswers(path, true);
    }
    return XOverTcpAnswers(host, 6000 + std::atoi(number.c_str()));
}

bool WaylandAnswers(const std::string& name) {
    // A name that is no full path lies in the runtime directory: "wayland-0" with /run/user/1000
    // becomes /run/user/1000/wayland-0. Taking the connection is answer enough here.
    if (!name.empty() && name.front() == '/')
        return LocalSocketAnswers(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && LocalSocketAnswers(std::string(runtime) + "/" + name, false);
}

// line, told why it cannot be run.
TCommandLine Fail(TCommandLine& line, std::string why) {
    // Marks the caller's line and returns a copy of it. What was filled in before, such as Program
    // and HelpText, stays.
    line.Action = TCommandLine::TAction::Error;
    line.Error = std::move(why);
    return line;
}

} // namespace

TCommandLine ParseCommandLine(int argc, char** argv, TProgram program) {
    const bool desktop = program == TProgram::Desktop;
    const std::string name = desktop ? "qevw" : "qevwd";
    TCommandLine line;
    line.Program = name;
    const std::string description =
        desktop
            ? "Lends three host directories to a pocket computer on a serial line, as its drives\n"
              "A:, B: and C:. Settings live in QevW.Ini in the directory qevw runs in; the line "
              "is\n"
              "the [Devices] entry of the port [Comm] Port names (a device, rfc2217://HOST:PORT\n"
              "or socket://HOST:PORT)."
            : "Lends three host directories to a pocket computer on a serial line, as its drives\n"
              "A:, B: and C:, without a window: every message goes to standard error. Settings\n"
              "live in QevW.Ini in the directory qevwd runs in (or in the file --settings\n"
              "names); the line is the [Devices] entry of the port [Comm] Port names (a\n"
              "device, rfc2217://HOST:PORT or socket://HOST:PORT).";
    // Indexes into the table below, so both must keep the same order. QtOwn is 12, the number of
    // the program's own options, and thereby the index of the first Qt option added after them.
    enum : std::size_t {
        Help,
        Version,
        SettingsDir,
        User,
        Headless,
        Port,
        Trace,
        Wait,
        SettingsFile,
        UdevRule,
        UserUnit,
        CheckPort,
        QtOwn
    };
    std::vector<TOption> options = {
        {{"h", "help"}, "Shows this text and ends.", ""},
        {{"version"}, "Shows the version and ends.", ""},
        {{"C", "settings-dir"},
         "Runs as if started in DIR: the settings file and the default drive directory are "
         "there (DIR is made when missing).",
         "DIR"},
        {{"user"},
         "Runs in the per-user directory $XDG_CONFIG_HOME/qevw (~/.config/qevw), made "
         "on first start; the drives default to ~/qevw, made too.",
         ""},
        {{"headless"},
         "No window, no tray icon, no message boxes: every message goes to "
         "standard error. Also chosen when no display can be reached.",
         "",
         !desktop},
        {{"port"},
         "Uses DEVICE as the configured port's device for this run (not written back).",
         "DEVICE"},
        {{"trace"},
         "Writes the line monitor's trace to FILE for this run ([Monitor] TraceFile).",
         "FILE"},
        {{"wait"},
         "When another qevw serves the port, tries it again each second until it is free "
         "(without --wait the program ends at start).",
         ""},
        {{"settings"},
         "Uses FILE as the settings file in place of QevW.Ini, and runs in its directory; FILE "
         "is made with the defaults when missing. The drives default to the state directory "
         "systemd gives ($STATE_DIRECTORY), else to FILE's directory.",
         "FILE",
         desktop},
        {{"udev-rule"},
         "Prints the udev rule that starts the service when this adapter (named by its "
         "serial number) is plugged in, and ends; status 1 with the reason when none can "
         "name it.",
         "DEVICE",
         desktop},
        {{"user-unit"},
         "With --udev-rule: the rule starts the user unit (qevw.service) in place of the "
         "system unit's instance for the device.",
         "",
         desktop},
        {{"check-port"},
         "Checks whether DEVICE can be served (there, access, holders, lock, getty, "
         "ModemManager, brltty, latency), one line each with its fix, and ends; status 0 "
         "only when it can.",
         "DEVICE",
         desktop},
    };
    // The names are emptied and the entry kept, since removing it would shift the indexes behind
    // it. "--headless" is then an unknown option to the service.
    if (!desktop)
        options[Headless].Names = {}; // qevwd has none: it never has a window
    if (desktop) // the service's own: the window has no unit to start or file to run from
        for (const std::size_t own : {SettingsFile, UdevRule, UserUnit, CheckPort})
            options[own].Names = {};
    // ParseOptions has to know these and that they take a value; otherwise "-platform xcb" would
    // be an unknown option and a stray argument.
    if (desktop)
        for (const char* option : kQtValueOptions)
            options.push_back({{option}, "Qt's own option.", "VALUE", true});
    line.HelpText = "Usage: " + name + " [options]\n" + description + "\n\n" + OptionsHelp(options);

    const TGiven given = ParseOptions(options, argc, argv);
    // Mistakes in the writing are reported before help or version is considered: "--help --bogus"
    // is an error.
    if (!given.Error.empty())
        return Fail(line, given.Error);
    if (!given.Positional.empty())
        return Fail(line, "unexpected argument '" + given.Positional.front() + "'");
    // Help goes before version, and both before the checks of combinations, so "--help
    // --user-unit" still shows the help.
    if (given.Set(Help)) {
        line.Action = TCommandLine::TAction::Help;
        return line;
    }
    if (given.Set(Version)) {
        line.Action = TCommandLine::TAction::Version;
        return line;
    }
    if (given.Set(UdevRule) && given.Set(CheckPort))
        return Fail(line, "--udev-rule and --check-port are two commands: give one");
    if (given.Set(UserUnit) && !given.Set(UdevRule))
        return Fail(line, "--user-unit goes with --udev-rule");
    if (given.Set(UdevRule) || given.Set(CheckPort)) {
        const bool rule = given.Set(UdevRule);
        line.PortDevice = given.Value(rule ? UdevRule : CheckPort);
        // Reached by "--check-port=" or an empty argument; a value left out altogether was already
        // reported by ParseOptions.
        if (line.PortDevice.empty())
            return Fail(line, rule ? "--udev-rule needs a device" : "--check-port needs a device");
        // No return here: the remaining options are still checked and stored, and a mistake among
        // them replaces this action with Error.
        line.Action = rule ? TCommandLine::TAction::UdevRule : TCommandLine::TAction::CheckPort;
        line.UserUnit = given.Set(UserUnit);
    }
    if (given.Set(SettingsFile)) {
        line.SettingsFile = given.Value(SettingsFile);
        if (line.SettingsFile.empty())
            return Fail(line, "--settings needs a file");
        if (given.Set(SettingsDir) || given.Set(User))
            return Fail(line, "--settings, -C and --user each choose the settings: give one");
    }
    if (given.Set(SettingsDir) && given.Set(User))
        return Fail(line, "-C and --user each choose the directory: give one");
    line.SettingsDir = given.Value(SettingsDir);
    // An empty SettingsDir means that -C was not given, so an empty value can't be let through as
    // a directory.
    if (given.Set(SettingsDir) && line.SettingsDir.empty())
        return Fail(line, "-C needs a directory");
    line.User = given.Set(User);
    // The service has no such option, so it is set here for it whatever was given.
    line.Headless = !desktop || given.Set(Headless);
    line.Port = given.Value(Port);
    if (given.Set(Port) && line.Port.empty())
        return Fail(line, "--port needs a device");
    line.Trace = given.Value(Trace);
    if (given.Set(Trace) && line.Trace.empty())
        return Fail(line, "--trace needs a file");
    line.Wait = given.Set(Wait);
    // Writes each Qt option as a pair, the name with one dash and then the last value:
    // "--display=:1" becomes "-display" and ":1". FindDisplay relies on the pairs. For the service
    // the table ends at QtOwn and nothing is added.
    for (std::size_t i = QtOwn; i < options.size(); ++i)
        if (given.Set(i)) {
            line.QtArgs.push_back("-" + options[i].Names.front());
            line.QtArgs.push_back(given.Value(i));
        }
    return line;
}

TDisplay FindDisplay(const TCommandLine& line) {
    using TState = TDisplay::TState;
    // DISPLAY is only the starting value; a -display option among the pairs replaces it below.
    std::string x = IsSet("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (std::size_t i = 0; i + 1 < line.QtArgs.size(); i += 2) {
        // A platform chosen by hand may need no display server at all, offscreen for instance, so
        // no connection is tried. QT_QPA_PLATFORM is treated the same way.
        if (line.QtArgs[i] == "-platform")
            return {TState::Reachable, {}};
        if (line.QtArgs[i] == "-display")
            x = line.QtArgs[i + 1];
    }
    if (IsSet("QT_QPA_PLATFORM"))
        return {TState::Reachable, {}};
    const std::string wayland = IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    if (x.empty() && wayland.empty())
        return {TState::None, {}};
    // One answering server is enough, and Wayland is tried only when X is not set or does not
    // answer.
    if ((!x.empty() && XServerAnswers(x)) || (!wayland.empty() && WaylandAnswers(wayland)))
        return {TState::Reachable, {}};
    // When both were tried in vain, the X display is the one named to the user.
    return {TState::Unreachable, x.empty() ? wayland : x};
}

bool DisplayReachable(const TCommandLine& line) {
    // False both when no display is named and when the named one does not answer; FindDisplay
    // tells the two apart.
    return FindDisplay(line).State == TDisplay::TState::Reachable;
}
