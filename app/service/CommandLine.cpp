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

// An X server answers a connection setup with 0 (failed), 1 (success) or 2 (authenticate)
// first. A port that takes the connection and says anything else, or nothing within a
// second, is no X server (a stale ssh forward, say), and Qt would abort on it.
bool SpeaksX(int fd) {
    // Little-endian, protocol 11.0, no authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
        return false;
    pollfd p{fd, POLLIN, 0};
    unsigned char reply = 0xFF;
    return ::poll(&p, 1, 1000) == 1 && ::recv(fd, &reply, 1, 0) == 1 && reply <= 2;
}

// Connects without waiting longer than a second for a host that does not answer; with
// speaksX, the server must answer as an X server does too.
bool Connects(int fd, const sockaddr* address, socklen_t size, bool speaksX) {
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
    const std::size_t at = abstract ? 1 : 0;
    if (path.empty() || path.size() + at >= sizeof a.sun_path)
        return false;
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
        return LocalSocketAnswers(host, true) || LocalSocketAnswers(display, true);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return LocalSocketAnswers(path, true, true) || LocalSocketAnswers(path, true);
    }
    return XOverTcpAnswers(host, 6000 + std::atoi(number.c_str()));
}

bool WaylandAnswers(const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return LocalSocketAnswers(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && LocalSocketAnswers(std::string(runtime) + "/" + name, false);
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
              "live in QevW.Ini in the directory qevwd runs in; the line is the [Devices] entry\n"
              "of the port [Comm] Port names (a device, rfc2217://HOST:PORT or "
              "socket://HOST:PORT).");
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
    const QCommandLineOption wait(
        "wait", "When another qevw serves the port, tries it again each second until it is free "
                "(without --wait the program ends at start).");
    for (const QCommandLineOption* o :
         {&help, &version, &settingsDir, &user, &headless, &port, &trace, &wait})
        if (desktop || o != &headless)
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
    line.Wait = parser.isSet(wait);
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
