// The service's event loop under the windows: Qt's own, so that the service's timers, the
// descriptors it watches and the work it hands over run among the windows' events.
#pragma once

#include "app/service/EventLoop.h"

#include <QObject>

class TQtEventLoop final : public TEventLoop {
public:
    // On the thread of the application object, which must exist.
    TQtEventLoop();
    ~TQtEventLoop() override;
    TQtEventLoop(const TQtEventLoop&) = delete;
    TQtEventLoop& operator=(const TQtEventLoop&) = delete;

    std::unique_ptr<TLoopTimer> MakeTimer(std::function<void()> onTimeout) override;
    std::unique_ptr<TLoopWatch> WatchReadable(int fd, std::function<void()> onReadable) override;
    void Post(std::function<void()> fn) override;
    bool OnLoopThread() const override;
    // The application's loop: QCoreApplication::exec and quit.
    void Run() override;
    void Quit() override;
    void ProcessReady() override;
    void RunUntil(const std::function<bool()>& done) override;

private:
    QObject FContext; // posts still pending when the loop goes are dropped with it
};
