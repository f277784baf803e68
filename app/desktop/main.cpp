// qevw: lends three host directories to a pocket computer on a serial line.
#include "app/Chooser.h"
#include "app/CommandLine.h"
#include "app/ErrorText.h"
#include "app/Language.h"
#include "app/LineService.h"
#include "app/MainForm.h"
#include "app/NotifyShell_qt.h"
#include "app/QtApplication.h"
#include "app/SetCom.h"
#include "app/StartDirectory.h"
#include "host/IniFiles.h"
#include "vcl/Forms.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

// First of all: a SIGINT or SIGTERM from the first moment on waits in the pipe, and the
// program ends in order once start-up is done.
void CatchSignals() {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("qevw: pipe2");
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Once the service runs: each signal, also one that came during start-up, closes it the
// normal way (port, open files, settings file) without asking anything.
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

// A face that has every Japanese text of the program, 15 pixels high.
void UseJapaneseFont() {
    for (const char* family : {"Noto Sans CJK JP", "Noto Sans JP", "IPAPGothic", "VL PGothic"}) {
        if (QFontDatabase::hasFamily(family)) {
            QFont font(family);
            font.setPixelSize(15);
            QApplication::setFont(font);
            return;
        }
    }
    QFont font = QApplication::font();
    font.setPixelSize(15);
    QApplication::setFont(font);
}

// Headless, Qt's own notes (no runtime directory, a platform without size hints) are no
// message for the user; what goes wrong in Qt still goes to standard error.
void DropQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[]) {
    CatchSignals();
    const TCommandLine line = ParseCommandLine(argc, argv);
    switch (line.Action) {
    case TCommandLine::TAction::Help:
        std::fputs(line.HelpText.c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Version:
        std::printf("qevw %s\n", QEVW_VERSION);
        return 0;
    case TCommandLine::TAction::Error:
        std::fprintf(stderr, "qevw: %s\n\n%s", line.Error.c_str(), line.HelpText.c_str());
        return 2;
    case TCommandLine::TAction::Run:
        break;
    }
    std::string error;
    const auto start = EnterStartDirectory(line, error);
    if (!start) {
        std::fprintf(stderr, "qevw: %s\n", error.c_str());
        return 1;
    }
    bool headless = line.Headless;
    if (const TDisplay display = headless ? TDisplay{} : FindDisplay(line);
        !headless && display.State != TDisplay::TState::Reachable) {
        // Qt's platform plugin would abort without one.
        headless = true;
        if (display.State == TDisplay::TState::None)
            std::fprintf(stderr, "qevw: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                                 "running headless\n");
        else
            std::fprintf(stderr,
                         "qevw: display %s cannot be reached (no server answers there): "
                         "running headless\n",
                         display.Name.c_str());
    }
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(DropQtNotes);
    }
    // Qt sees only its own options; ours are read.
    std::vector<std::string> qtArgText{argv[0]};
    qtArgText.insert(qtArgText.end(), line.QtArgs.begin(), line.QtArgs.end());
    std::vector<char*> qtArgs;
    for (std::string& a : qtArgText)
        qtArgs.push_back(a.data());
    qtArgs.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgText.size());
    TGuardedApplication app(qtArgc, qtArgs.data());
    QApplication::setApplicationName("qevw");
    // Hiding into the tray, or closing an error box, must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    UseJapaneseFont();
    // The texts' language, before the first window is made. The settings file is in the
    // directory entered above.
    auto startSettings = std::make_unique<const platform::TIniFile>(
        (std::filesystem::current_path() / "QevW.Ini").string());
    const std::string languageKey = startSettings->ReadString("Window", "Language", "");
    std::string languageError;
    if (!InstallLanguage(app,
                         ChooseLanguage(languageKey, std::getenv("LC_ALL"),
                                        std::getenv("LC_MESSAGES"), std::getenv("LANG")),
                         languageError))
        std::fprintf(stderr, "qevw: %s\n", languageError.c_str());

    TQtApplication qtApplication;
    qtApplication.SetErrorText(UserErrorText);
    qtApplication.SetHeadless(headless);
    vcl::Application->Initialize();
    vcl::Application->SetTitle("QEV on Win32");
    platform::TQtNotifyShell shell;
    platform::SetNotifyShell(&shell);

    int status = 1; // 0 only once the settings are written
    try {
        TDriveSet drives;
        TLineService service(drives);
        service.SetRunOptions({headless, start->DriveDefault, line.Port, line.Trace});
        service.TakeStartSettings(std::move(startSettings));
        // Headless, the service runs alone: no widget is made.
        std::unique_ptr<TForm1> form1;
        std::unique_ptr<TSetCom> setCom;
        std::unique_ptr<TForm2> form2;
        if (headless) {
            service.Start();
        } else {
            form1 = std::make_unique<TForm1>(service);
            form1->FormCreate();
            setCom = std::make_unique<TSetCom>(service.Comm());
            form2 = std::make_unique<TForm2>();
            form1->SetDialogs(setCom.get(), form2.get());
        }
        CloseOnSignals(service);
        if (form1)
            form1->show();
        QApplication::exec();
        status = service.SettingsWritten() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vcl::OneLine(e.what()).c_str());
        if (!headless)
            QMessageBox::critical(nullptr, QString::fromStdString(vcl::Application->Title()),
                                  QString::fromUtf8(e.what()));
    }
    platform::SetNotifyShell(nullptr);
    return status;
}
