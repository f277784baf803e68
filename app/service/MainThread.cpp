#include "app/service/MainThread.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QMetaObject>
#include <QThread>

void PostToWindowThread(std::function<void()> fn) {
    PostToWindowThread(QCoreApplication::instance(), std::move(fn));
}

void PostToWindowThread(QObject* context, std::function<void()> fn) {
    if (context == nullptr)
        return;
    QMetaObject::invokeMethod(
        context, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
}

void Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        vcl::Application->HandleException(nullptr, e);
    } catch (...) {
        vcl::Application->HandleException(nullptr, vcl::Exception("unknown error"));
    }
}

bool TGuardedCoreApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guarded([&] { handled = QCoreApplication::notify(receiver, event); });
    return handled;
}

bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
