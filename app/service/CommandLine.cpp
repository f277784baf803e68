#include "app/service/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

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

// Qt's own options that take a value; they go on to the application object untouched.
const char* const kQtValueOptions[] = {
    "platform", "display", "style", "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon"};

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Connects without waiting longer than a second for a host that does not answer.
bool Connects(int fd, const sockaddr* address, socklen_t size) {
    bool ok = ::connect(fd, address, size) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, 1000) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

// A local socket by path; abstract: in the abstract namespace, where X servers listen too.
bool LocalSocketAnswers(const std::string& path, bool abstract = false) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;
    if (path.empty() || path.size() + at >= sizeof a.sun_path)
        return false;
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd >= 0 &&
           Connects(fd, reinterpret_cast<const sockaddr*>(&a),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size()));
}

bool TcpAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (const addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ok = fd >= 0 && Connects(fd, a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return ok;
}

// An X display "[host]:N[.S]": a local server's socket for N (abstract or in /tmp/.X11-unix),
// a socket's own path before the colon, or TCP port 6000 + N on host.
bool XServerAnswers(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (host.rfind("unix/", 0) == 0 || host.rfind("tcp/", 0) == 0)
        host = host.substr(host.find('/') + 1);
    if (!host.empty() && host.front() == '/')
        return LocalSocketAnswers(host) || LocalSocketAnswers(display);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return LocalSocketAnswers(path, true) || LocalSocketAnswers(path);
    }
    return TcpAnswers(host, 6000 + std::atoi(number.c_str()));
}

bool WaylandAnswers(const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return LocalSocketAnswers(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && LocalSocketAnswers(std::string(runtime) + "/" + name);
}

// --udev-rule DEVICE [--user-unit] or --check-port DEVICE: which one, and its device; false
// with the error in line when they do not go together.
bool ParsePortCommand(const QCommandLineParser& parser, const QCommandLineOption& udevRule,
                      const QCommandLineOption& userUnit, const QCommandLineOption& checkPort,
                      TCommandLine& line) {
    const auto fail = [&line](const char* why) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = why;
        return false;
    };
    if (parser.isSet(udevRule) && parser.isSet(checkPort))
        return fail("--udev-rule and --check-port are two commands: give one");
    if (parser.isSet(userUnit) && !parser.isSet(udevRule))
        return fail("--user-unit goes with --udev-rule");
    if (!parser.isSet(udevRule) && !parser.isSet(checkPort))
        return true;
    const QCommandLineOption& command = parser.isSet(udevRule) ? udevRule : checkPort;
    line.PortDevice = parser.value(command).toStdString();
    if (line.PortDevice.empty())
        return fail(parser.isSet(udevRule) ? "--udev-rule needs a device"
                                           : "--check-port needs a device");
    line.Action =
        parser.isSet(udevRule) ? TCommandLine::TAction::UdevRule : TCommandLine::TAction::CheckPort;
    line.UserUnit = parser.isSet(userUnit);
    return true;
}

} // namespace

TCommandLine ParseCommandLine(int argc, char** argv, TProgram program) {
    const bool desktop = program == TProgram::Desktop;
    const std::string name = desktop ? "qevw" : "qevwd";
    TCommandLine line;
    QCommandLineParser parser;
    parser.setApplicationDescription(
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
              "device, rfc2217://HOST:PORT or socket://HOST:PORT).");
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Shows this text and ends.");
    const QCommandLineOption version("version", "Shows the version and ends.");
    const QCommandLineOption settingsDir(
        {"C", "settings-dir"},
        "Runs as if started in DIR: the settings file and the default drive directory are "
        "there (DIR is made when missing).",
        "DIR");
    const QCommandLineOption user(
        "user", "Runs in the per-user directory $XDG_CONFIG_HOME/qevw (~/.config/qevw), made "
                "on first start; the drives default to ~/qevw, made too.");
    const QCommandLineOption headless(
        "headless", "No window, no tray icon, no message boxes: every message goes to "
                    "standard error. Also chosen when no display can be reached.");
    const QCommandLineOption port(
        "port", "Uses DEVICE as the configured port's device for this run (not written back).",
        "DEVICE");
    const QCommandLineOption trace(
        "trace", "Writes the line monitor's trace to FILE for this run ([Monitor] TraceFile).",
        "FILE");
    const QCommandLineOption settingsFile(
        "settings",
        "Uses FILE as the settings file in place of QevW.Ini, and runs in its directory; FILE "
        "is made with the defaults when missing. The drives default to the state directory "
        "systemd gives ($STATE_DIRECTORY), else to FILE's directory.",
        "FILE");
    const QCommandLineOption udevRule(
        "udev-rule",
        "Prints the udev rule that starts the service when this adapter (named by its "
        "serial number) is plugged in, and ends; status 1 with the reason when none can "
        "name it.",
        "DEVICE");
    const QCommandLineOption userUnit(
        "user-unit", "With --udev-rule: the rule starts the user unit (qevw.service) in place "
                     "of the system unit's instance for the device.");
    const QCommandLineOption checkPort(
        "check-port",
        "Checks whether DEVICE can be served (there, access, holders, lock, getty, "
        "ModemManager, brltty, latency), one line each with its fix, and ends; status 0 "
        "only when it can.",
        "DEVICE");
    for (const QCommandLineOption* o :
         {&help, &version, &settingsDir, &user, &headless, &port, &trace})
        if (desktop || o != &headless)
            parser.addOption(*o);
    if (!desktop)
        for (const QCommandLineOption* o : {&settingsFile, &udevRule, &userUnit, &checkPort})
            parser.addOption(*o);
    std::vector<QCommandLineOption> qtOptions;
    if (desktop) {
        for (const char* option : kQtValueOptions) {
            QCommandLineOption o(option, "Qt's own option.", "VALUE");
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
            qtOptions.push_back(o);
        }
    }
    // The parser names the program from the application object, which does not exist yet.
    const std::string text = parser.helpText().toStdString();
    line.HelpText = "Usage: " + name + " [options]\n" + text.substr(text.find('\n') + 1);

    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(args)) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = parser.errorText().toStdString();
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.Action = TCommandLine::TAction::Error;
        line.Error =
            "unexpected argument '" + parser.positionalArguments().first().toStdString() + "'";
        return line;
    }
    if (parser.isSet(help)) {
        line.Action = TCommandLine::TAction::Help;
        return line;
    }
    if (parser.isSet(version)) {
        line.Action = TCommandLine::TAction::Version;
        return line;
    }
    if (!desktop && !ParsePortCommand(parser, udevRule, userUnit, checkPort, line))
        return line;
    if (!desktop && parser.isSet(settingsFile)) {
        line.SettingsFile = parser.value(settingsFile).toStdString();
        if (line.SettingsFile.empty()) {
            line.Action = TCommandLine::TAction::Error;
            line.Error = "--settings needs a file";
            return line;
        }
        if (parser.isSet(settingsDir) || parser.isSet(user)) {
            line.Action = TCommandLine::TAction::Error;
            line.Error = "--settings, -C and --user each choose the settings: give one";
            return line;
        }
    }
    if (parser.isSet(settingsDir) && parser.isSet(user)) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = "-C and --user each choose the directory: give one";
        return line;
    }
    line.SettingsDir = parser.value(settingsDir).toStdString();
    if (parser.isSet(settingsDir) && line.SettingsDir.empty()) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = "-C needs a directory";
        return line;
    }
    line.User = parser.isSet(user);
    line.Headless = !desktop || parser.isSet(headless);
    line.Port = parser.value(port).toStdString();
    if (parser.isSet(port) && line.Port.empty()) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = "--port needs a device";
        return line;
    }
    line.Trace = parser.value(trace).toStdString();
    if (parser.isSet(trace) && line.Trace.empty()) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = "--trace needs a file";
        return line;
    }
    for (std::size_t i = 0; i < qtOptions.size(); ++i)
        if (parser.isSet(qtOptions[i])) {
            line.QtArgs.push_back(std::string("-") + kQtValueOptions[i]);
            line.QtArgs.push_back(parser.value(qtOptions[i]).toStdString());
        }
    return line;
}

TDisplay FindDisplay(const TCommandLine& line) {
    using TState = TDisplay::TState;
    std::string x = IsSet("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (std::size_t i = 0; i + 1 < line.QtArgs.size(); i += 2) {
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
    if ((!x.empty() && XServerAnswers(x)) || (!wayland.empty() && WaylandAnswers(wayland)))
        return {TState::Reachable, {}};
    return {TState::Unreachable, x.empty() ? wayland : x};
}

bool DisplayReachable(const TCommandLine& line) {
    return FindDisplay(line).State == TDisplay::TState::Reachable;
}
