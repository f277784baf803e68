/*
 * Turns the arguments into one TCommandLine for the caller to act on. ParseCommandLine registers
 * qevw's options and Qt's value-taking ones with a single parser, builds the help text, then
 * checks the arguments in a fixed order and returns at the first result other than Run. Qt's
 * options travel on in QtArgs, where DisplayReachable looks before it turns to the environment.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdlib>

namespace {

// Qt's own options that take a value; they go on to the application object untouched.
const char* const kQtValueOptions[] = {
    "platform", "display", "style", "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon"};

// A variable that is set but empty counts as not set: DISPLAY= gives false, DISPLAY=:0 gives true.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Lends three host directories to a pocket computer on a serial line, as its drives\n"
        "A:, B: and C:. Settings live in QevW.Ini in the directory qevw runs in; the line is\n"
        "the [Devices] entry of the port [Comm] Port names (a device, rfc2217://HOST:PORT\n"
        "or socket://HOST:PORT).");
    // Without this mode -platform would be read as the bundled short options p, l, a and so on. It
    // also makes -CDIR an option named CDIR, so the value of -C must stand apart.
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
    for (const QCommandLineOption& o : {help, version, settingsDir, user, headless, port, trace})
        parser.addOption(o);
    // Filled in the order of kQtValueOptions: the last loop uses one index for both.
    std::vector<QCommandLineOption> qtOptions;
    for (const char* name : kQtValueOptions) {
        QCommandLineOption o(name, "Qt's own option.", "VALUE");
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
        qtOptions.push_back(o);
    }
    // The parser names the program from the application object, which does not exist yet.
    const std::string text = parser.helpText().toStdString();
    // Swaps the parser's first line for our own. It is set before parsing, so an Error result
    // carries the text too.
    line.HelpText = "Usage: qevw [options]\n" + text.substr(text.find('\n') + 1);

    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // parse() returns false on an unknown option or a missing value, where process() would end the
    // program itself. This comes first, so a bad option is an Error even next to --help.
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
    // value() is empty both when the option is absent and for -C ""; isSet() tells the two apart.
    // --port and --trace are checked the same way.
    if (parser.isSet(settingsDir) && line.SettingsDir.empty()) {
        line.Action = TCommandLine::TAction::Error;
        line.Error = "-C needs a directory";
        return line;
    }
    line.User = parser.isSet(user);
    line.Headless = parser.isSet(headless);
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
    // However it was spelled, an option becomes two entries: --platform=xcb gives "-platform" and
    // "xcb".
    for (std::size_t i = 0; i < qtOptions.size(); ++i)
        if (parser.isSet(qtOptions[i])) {
            line.QtArgs.push_back(std::string("-") + kQtValueOptions[i]);
            line.QtArgs.push_back(parser.value(qtOptions[i]).toStdString());
        }
    return line;
}

// Compares with the single-dash form ParseCommandLine writes. No connection is tried; a chosen
// platform or a non-empty variable is enough.
bool DisplayReachable(const TCommandLine& line) {
    for (const std::string& a : line.QtArgs)
        if (a == "-platform")
            return true;
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}
