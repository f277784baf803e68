/*
 * Implements the service's event loop interface with Qt objects, so one loop serves both the
 * service and the windows. Timers and descriptor watches wrap a Qt object and end with the wrapper
 * the caller owns. Posted work is queued to FContext, whose thread is the loop thread. Callbacks
 * go through Guarded, so their exceptions do not travel up through Qt's event delivery.
 */
#include "app/desktop/QtEventLoop.h"

#include "app/service/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

namespace {

class TQtTimer final : public TLoopTimer {
public:
    explicit TQtTimer(std::function<void()> onTimeout) {
        // The timer is also the connection's context, so the callback is dropped together with it.
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer,
                         [onTimeout = std::move(onTimeout)] { Guarded(onTimeout); });
    }
    void Start(std::chrono::milliseconds interval, TMode mode) override {
        FTimer.setSingleShot(mode == TMode::Once);
        FTimer.start(interval);
    }
    void Stop() override { FTimer.stop(); }
    bool Active() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

class TQtWatch final : public TLoopWatch {
public:
    TQtWatch(int fd, std::function<void()> onReadable) : FNotifier(fd, QSocketNotifier::Read) {
        // The notifier keeps firing while unread data remains, so onReadable has to read from the
        // descriptor. Destroying the watch does not close the descriptor.
        QObject::connect(&FNotifier, &QSocketNotifier::activated, &FNotifier,
                         [onReadable = std::move(onReadable)] { Guarded(onReadable); });
    }

private:
    QSocketNotifier FNotifier;
};

} // namespace

TQtEventLoop::TQtEventLoop() = default;
TQtEventLoop::~TQtEventLoop() = default;

std::unique_ptr<TLoopTimer> TQtEventLoop::MakeTimer(std::function<void()> onTimeout) {
    return std::make_unique<TQtTimer>(std::move(onTimeout));
}

std::unique_ptr<TLoopWatch> TQtEventLoop::WatchReadable(int fd, std::function<void()> onReadable) {
    return std::make_unique<TQtWatch>(fd, std::move(onReadable));
}

void TQtEventLoop::Post(std::function<void()> fn) {
    // Queued even when called on the loop thread: fn never runs inside Post itself.
    QMetaObject::invokeMethod(
        &FContext, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
}

bool TQtEventLoop::OnLoopThread() const {
    return QThread::currentThread() == FContext.thread();
}

void TQtEventLoop::Run() {
    QCoreApplication::exec();
}

void TQtEventLoop::Quit() {
    QCoreApplication::quit();
}

void TQtEventLoop::ProcessReady() {
    QCoreApplication::processEvents();
}

void TQtEventLoop::RunUntil(const std::function<bool()>& done) {
    QEventLoop wait;
    // The condition is tested before each wait, so one already true returns at once. Since the
    // wait blocks until an event comes, an event on this thread must follow whatever makes it
    // true. Clicks and keys are held back meanwhile.
    while (!done())
        wait.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}
