#include "app/desktop/TrayWatch.h"

#include "app/desktop/QtApplication.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// On X the platform tells when the tray's manager window comes or goes, through a signal of
// its native interface. The interface's class is Qt's private API, but it is a QObject with
// no other base, so its address is that of its QObject.
QObject* NativeInterface() {
    void* native = QGuiApplication::platformNativeInterface();
    return static_cast<QObject*>(native);
}

} // namespace

TTrayWatch::TTrayWatch(std::function<void(bool available)> changed, QObject* parent)
    : QObject(parent), FChanged(std::move(changed)),
      FAvailable(QSystemTrayIcon::isSystemTrayAvailable()) {
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal")
        return; // no tray can appear there
    if (QObject* native = NativeInterface();
        native != nullptr &&
        native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(Check()));
        return;
    }
    // Elsewhere nothing tells: look once a second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TTrayWatch::Check);
    timer->start(1000);
}

void TTrayWatch::Check() {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available == FAvailable)
        return;
    FAvailable = available;
    Guarded([this] { FChanged(FAvailable); });
}
