#include "app/TrayWatch.h"

#include "app/QtApplication.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// Qt announces a new tray manager only through its private platform interface; asking once
// a second is cheap (the platform keeps the answer) and soon enough for a user.
constexpr int kCheckMs = 1000;
} // namespace

TTrayWatch::TTrayWatch(std::function<void(bool available)> changed, QObject* parent)
    : QObject(parent), FChanged(std::move(changed)),
      FAvailable(QSystemTrayIcon::isSystemTrayAvailable()) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Check(); });
    timer->start(kCheckMs);
}

void TTrayWatch::Check() {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available == FAvailable)
        return;
    FAvailable = available;
    Guarded([this] { FChanged(FAvailable); });
}
