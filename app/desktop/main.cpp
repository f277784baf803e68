// qevw: lends three host directories to a pocket computer on a serial line.
#include "app/desktop/Chooser.h"
#include "app/desktop/MainForm.h"
#include "app/desktop/NotifyShell_qt.h"
#include "app/desktop/QtApplication.h"
#include "app/desktop/QtEventLoop.h"
#include "app/desktop/SetCom.h"
#include "app/desktop/WindowTranslation.h"
#include "app/service/CommandLine.h"
#include "app/service/ErrorText.h"
#include "app/service/InstanceStart.h"
#include "app/service/LineService.h"
#include "app/service/ServiceRun.h"
#include "app/service/StartDirectory.h"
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

} // namespace

int main(int argc, char* argv[]) {
    CatchSignals("qevw");
    const TCommandLine line = ParseCommandLine(argc, argv);
    if (const auto status = AnswerCommandLine(line, "qevw", QEVW_VERSION))
        return *status;
    const auto start = EnterStartDirectoryOrSay(line, "qevw");
    if (!start)
        return 1;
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
    // Without a window the service runs as qevwd does: no widget, no window system.
    if (headless)
        return RunWithoutWindow(line, *start);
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
    auto startSettings = ReadStartSettings();
    std::string error;
    if (!InstallWindowTranslation(app, UseTextLanguage(*startSettings), error))
        std::fprintf(stderr, "qevw: %s\n", error.c_str());
    // A second start on the same settings file brings this window forward instead.
    TInstanceLock instance;
    if (const std::optional<int> instanceStatus = ClaimSettingsFile(instance, "qevw", true))
        return *instanceStatus;

    TQtApplication qtApplication;
    qtApplication.SetErrorText(UserErrorText);
    vcl::Application->Initialize();
    vcl::Application->SetTitle("QEV on Win32");
    desktop::TQtNotifyShell shell;
    desktop::SetNotifyShell(&shell);

    int status = 1; // 0 only once the settings are written
    try {
        TDriveSet drives;
        TQtEventLoop loop;
        TLineService service(drives, loop);
        service.SetRunOptions(
            {false, start->DriveDefault, line.Port, line.Trace, start->NotLent, line.Wait, {}});
        service.TakeStartSettings(std::move(startSettings));
        TForm1 form1(service);
        form1.SetInstanceLock(&instance);
        form1.RouteNotices(qtApplication);
        form1.FormCreate();
        TSetCom setCom(service.Comm());
        TForm2 form2;
        form1.SetDialogs(&setCom, &form2);
        const auto signalWatch = CloseOnSignals(service, loop);
        form1.show();
        const auto instanceWatch = AnswerInstances(instance, loop, [&form1] {
            form1.DefSizeClick();
            return true;
        });
        loop.Run();
        status = service.SettingsWritten() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vcl::OneLine(e.what()).c_str());
        QMessageBox::critical(nullptr, QString::fromStdString(vcl::Application->Title()),
                              QString::fromUtf8(e.what()));
    }
    desktop::SetNotifyShell(nullptr);
    return status;
}
