// The line monitor's window as the main window has it: made when first wanted, over what the
// service's monitor offers it.
#pragma once

#include "app/desktop/MonitorForm.h"
#include "app/service/MonitorView.h"

#include <memory>

class TMonitorWindow final : public TMonitorView {
public:
    // files: the pocket computer's open files, which the window names.
    TMonitorWindow(TMonitorSource& source, const monitor::TOpenFileActivity& files)
        : FSource(source), FFiles(files) {}

    // The window, made when first wanted.
    TMonitorForm* Form();

    bool Shown() const override { return FForm && FForm->isVisible(); }
    void Show() override;
    // Closes the window if it was ever made.
    void Close() override;

private:
    TMonitorSource& FSource;
    const monitor::TOpenFileActivity& FFiles;
    std::unique_ptr<TMonitorForm> FForm;
};
