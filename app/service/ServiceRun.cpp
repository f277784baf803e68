/*
 * Starts and runs the service without a window, and holds the steps of a start that stand on their
 * own: signals, settings, language and command line answers. RunWithoutWindow reads the settings,
 * claims them for this instance, then builds loop, error handler, drives, notifier and service,
 * and stays in the loop until it is told to quit. Signals reach the service through a pipe that
 * the loop watches, so closing happens on the loop's thread and not in the handler. Objects are
 * declared so that each goes before what it refers to.
 */
#include "app/service/ServiceRun.h"

#include "app/service/ErrorText.h"
#include "app/service/InstanceStart.h"
#include "app/service/JournalLines.h"
#include "app/service/Language.h"
#include "app/service/LineService.h"
#include "app/service/MainThread.h"
#include "app/service/PollLoop.h"
#include "app/service/PortCommand.h"
#include "app/service/SettingsTable.h"
#include "app/service/SystemdNotify.h"
#include "drives/DriveContext.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The one descriptor pair a signal handler may reach; written once, before any signal.
int SignalPipe[2] = {-1, -1};

// Only write is called, which is allowed in a signal handler. The pipe does not block: when it is
// full the byte is lost, but the loop has enough to wake on already.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

void PrintError(const std::string& message) {
    WriteMessage(stderr, EPriority::Error, vcl::OneLine(message));
}

// The central handler without a window: each error on standard error, in the user's words,
// told on the main thread as the window's boxes are; pending messages are the loop's.
class TErrorsToStandardError {
public:
    explicit TErrorsToStandardError(TEventLoop& loop) {
        vcl::Application->SetOnException([&loop](vcl::TObject*, const std::exception& e) {
            // The text is made on the raising thread, while the exception still exists; a posted
            // call runs later and carries only the finished string.
            std::string text = HeadlessErrorText(e);
            if (loop.OnLoopThread())
                PrintError(text);
            else
                loop.Post([text = std::move(text)] { PrintError(text); });
        });
        vcl::Application->SetProcessMessagesHook([&loop] {
            if (loop.OnLoopThread())
                loop.ProcessReady();
        });
    }
    ~TErrorsToStandardError() {
        // Both hooks hold a reference to the loop, so they are taken out before it goes.
        vcl::Application->SetOnException(nullptr);
        vcl::Application->SetProcessMessagesHook(nullptr);
    }
    TErrorsToStandardError(const TErrorsToStandardError&) = delete;
    TErrorsToStandardError& operator=(const TErrorsToStandardError&) = delete;
};

} // namespace

// Has to come before CloseOnSignals, which watches nothing without the pipe. A signal that arrives
// before the loop runs is not lost, as its byte waits in the pipe. If the pipe cannot be made, no
// handlers are installed and the signals keep the action they had.
void CatchSignals(const char* program) {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror((std::string(program) + ": pipe2").c_str());
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are resumed where the system can do so; poll is not among them and
    // returns EINTR, which the loop accepts.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::unique_ptr<TLoopWatch> CloseOnSignals(TLineService& service, TEventLoop& loop) {
    if (SignalPipe[0] < 0)
        return nullptr;
    // The watch lasts as long as the returned handle, and the service must outlive it.
    return loop.WatchReadable(SignalPipe[0], [&service] {
        char buffer[16];
        // Read until empty, or the pipe would stay readable and call this again each round.
        // Several signals at once thus lead to one close.
        while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        service.CloseOnSignal();
    });
}

std::unique_ptr<TLoopWatch> AnswerInstances(TInstanceLock& lock, TEventLoop& loop,
                                            std::function<bool()> raise) {
    if (lock.ListenFd() < 0)
        return nullptr;
    return loop.WatchReadable(lock.ListenFd(),
                              [&lock, raise = std::move(raise)] { lock.Answer(raise); });
}

std::unique_ptr<const host::TIniFile> ReadStartSettings(const std::string& file) {
    // With no file named, the working directory at the time of the call decides, so any change of
    // directory has to come first.
    return std::make_unique<const host::TIniFile>(
        file.empty() ? (std::filesystem::current_path() / "QevW.Ini").string() : file);
}

TLanguage UseTextLanguage(const host::TIniFile& settings) {
    const TLanguage language =
        ChooseLanguage(service::LanguageSetting(settings), std::getenv("LC_ALL"),
                       std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    TTexts::Program().SetLanguage(language);
    return language;
}

// Gives an exit status when the command line is dealt with here, and nothing for Run alone, which
// tells the caller to go on. A faulty line gives 2 and puts the reason and the help on standard
// error.
std::optional<int> AnswerCommandLine(const TCommandLine& line, const char* program,
                                     const char* version) {
    switch (line.Action) {
    case TCommandLine::TAction::Help:
        std::fputs(line.HelpText.c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Version:
        std::printf("%s %s\n", program, version);
        return 0;
    case TCommandLine::TAction::Error:
        std::fprintf(stderr, "%s: %s\n\n%s", program, line.Error.c_str(), line.HelpText.c_str());
        return 2;
    case TCommandLine::TAction::UdevRule: // the service's own: the window's parser has none
    case TCommandLine::TAction::CheckPort:
        return RunPortCommand(line);
    case TCommandLine::TAction::Run:
        break;
    }
    return std::nullopt;
}

std::optional<TStartDirectory> EnterStartDirectoryOrSay(const TCommandLine& line,
                                                        const char* program) {
    std::string error;
    std::optional<TStartDirectory> start = EnterStartDirectory(line, error);
    if (!start)
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return start;
}

int RunWithoutWindow(const TCommandLine& line, const TStartDirectory& start) {
    auto startSettings = ReadStartSettings(start.SettingsFile);
    // Set before the claim, so that texts looked up from here on come in the chosen language.
    UseTextLanguage(*startSettings);
    TInstanceLock instance;
    if (const std::optional<int> status =
            ClaimSettingsFile(instance, line.Program.c_str(), false, start.SettingsFile))
        return *status;

    TPollLoop loop;
    // Declared outside the try block, so errors raised while the service is torn down still find
    // the handler.
    TErrorsToStandardError errors(loop);
    vcl::Application->Initialize();
    vcl::Application->SetTitle("QEV on Win32");
    int status = 1; // 0 only once the settings are written
    try {
        TDriveSet drives;
        // Made first, so that it outlives whatever the service tells it.
        const std::unique_ptr<TServiceNotifier> notifier = MakeSystemdNotifier();
        TLineService service(drives, loop);
        service.SetRunOptions({true, start.DriveDefault, line.Port, line.Trace, start.NotLent,
                               line.Wait,
                               line.SettingsFile.empty() ? std::string() : start.SettingsFile});
        // The settings already read for the language are handed over, not read again.
        service.TakeStartSettings(std::move(startSettings));
        service.SetNotifier(notifier.get());
        service.Start();
        // The watches are declared last and so are the first to go, before the service, the lock
        // and the loop they use.
        const auto signalWatch = CloseOnSignals(service, loop);
        const auto instanceWatch = AnswerInstances(instance, loop, [] { return false; });
        loop.Run();
        // Asked only after the loop has ended; an exception on the way leaves status at 1.
        status = service.SettingsWritten() ? 0 : 1;
    } catch (const std::exception& e) {
        PrintError(e.what());
    }
    return status;
}
