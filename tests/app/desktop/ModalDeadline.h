// A dialog's own loop, run from a test: the test's actions are queued to run inside it, and a
// dialog still open after ten seconds is rejected with timedOut set, so a test that fails to
// close it fails instead of hanging.
#pragma once

#include <QDialog>
#include <QObject>
#include <QTimer>

#include <functional>

template <typename TRun>
auto RunWithDeadline(QDialog* dlg, bool& timedOut, const std::function<void()>& act, TRun run) {
    QTimer::singleShot(0, dlg, act);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, dlg, [dlg, &timedOut] {
        timedOut = true;
        dlg->done(QDialog::Rejected);
    });
    deadline.start(10000);
    const auto result = run();
    deadline.stop();
    return result;
}
