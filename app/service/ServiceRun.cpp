#include "app/service/ServiceRun.h"

#include "app/service/ErrorText.h"
#include "app/service/JournalLines.h"
#include "app/service/Language.h"
#include "app/service/LineService.h"
#include "app/service/MainThread.h"
#include "app/service/SettingsTable.h"
#include "app/service/SystemdNotify.h"
#include "drives/DriveContext.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QSocketNotifier>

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

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

// Without a window, Qt's own notes (no runtime directory, ...) are no message for the user;
// what goes wrong in Qt still goes to standard error.
void DropQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        WriteMessage(stderr, EPriority::Error, message.toLocal8Bit().toStdString());
}

void PrintError(const std::string& message) {
    WriteMessage(stderr, EPriority::Error, vcl::OneLine(message));
}

// The central handler without a window: each error on standard error, in the user's words,
// told on the main thread as the window's boxes are; pending messages are the loop's.
class TErrorsToStandardError {
public:
    TErrorsToStandardError() {
        vcl::Application->SetOnException([](vcl::TObject*, const std::exception& e) {
            std::string text = UserErrorText(e);
            if (OnWindowThread())
                PrintError(text);
            else
                PostToWindowThread([text = std::move(text)] { PrintError(text); });
        });
        vcl::Application->SetProcessMessagesHook([] {
            if (OnWindowThread())
                QCoreApplication::processEvents();
        });
    }
    ~TErrorsToStandardError() {
        vcl::Application->SetOnException(nullptr);
        vcl::Application->SetProcessMessagesHook(nullptr);
    }
    TErrorsToStandardError(const TErrorsToStandardError&) = delete;
    TErrorsToStandardError& operator=(const TErrorsToStandardError&) = delete;
};

} // namespace

void CatchSignals(const char* program) {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror((std::string(program) + ": pipe2").c_str());
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CloseOnSignals(TLineService& service) {
    if (SignalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &service);
    QObject::connect(notifier, &QSocketNotifier::activated, &service, [&service] {
        char buffer[16];
        while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        service.CloseOnSignal();
    });
}

std::unique_ptr<const platform::TIniFile> ReadStartSettings(const std::string& file) {
    return std::make_unique<const platform::TIniFile>(
        file.empty() ? (std::filesystem::current_path() / "QevW.Ini").string() : file);
}

void InstallTextLanguage(QCoreApplication& app, const platform::TIniFile& settings,
                         const char* program, bool qtTexts) {
    std::string error;
    if (!InstallLanguage(app,
                         ChooseLanguage(qevw::LanguageSetting(settings), std::getenv("LC_ALL"),
                                        std::getenv("LC_MESSAGES"), std::getenv("LANG")),
                         error, qtTexts))
        WriteMessage(stderr, EPriority::Warning, std::string(program) + ": " + error);
}

int RunWithoutWindow(int argc, char** argv, const TCommandLine& line, const TStartDirectory& start,
                     const char* program) {
    qInstallMessageHandler(DropQtNotes);
    // Qt is given the program's name only: its own options mean nothing without a window.
    int qtArgc = argc > 0 ? 1 : 0;
    TGuardedCoreApplication app(qtArgc, argv);
    QCoreApplication::setApplicationName("qevw");
    auto startSettings = ReadStartSettings(start.SettingsFile);
    InstallTextLanguage(app, *startSettings, program, false);

    TErrorsToStandardError errors;
    vcl::Application->Initialize();
    vcl::Application->SetTitle("QEV on Win32");
    int status = 1; // 0 only once the settings are written
    try {
        TDriveSet drives;
        // Made first, so that it outlives whatever the service tells it.
        const std::unique_ptr<TServiceNotifier> notifier = MakeSystemdNotifier();
        TLineService service(drives);
        service.SetRunOptions({true, start.DriveDefault, line.Port, line.Trace,
                               line.SettingsFile.empty() ? std::string() : start.SettingsFile});
        service.TakeStartSettings(std::move(startSettings));
        service.SetNotifier(notifier.get());
        service.Start();
        CloseOnSignals(service);
        QCoreApplication::exec();
        status = service.SettingsWritten() ? 0 : 1;
    } catch (const std::exception& e) {
        PrintError(e.what());
    }
    return status;
}
