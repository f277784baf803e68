/*
 * Makes the monitor form on first use, connects it to the service's source and open files, and
 * reuses it afterwards; closing only hides it, so its rows remain.
 */
#include "app/desktop/MonitorWindow.h"

TMonitorForm* TMonitorWindow::Form() {
    if (!FForm) {
        FForm = std::make_unique<TMonitorForm>(FSource.Recorder());
        FForm->SetLineInfo([this] { return FSource.LineInfo(); });
        FForm->SetDriveInfo([this] { return FSource.DriveInfo(); });
        FForm->SetOpenFiles(&FFiles);
    }
    return FForm.get();
}

void TMonitorWindow::Show() {
    TMonitorForm* form = Form();
    form->show();
    form->raise();
    form->activateWindow();
}

void TMonitorWindow::Close() {
    if (FForm)
        FForm->close();
}
