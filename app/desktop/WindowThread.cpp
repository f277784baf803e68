/*
 * Hands functions to the thread of Qt's event loop and tells whether the caller is on it.
 */
#include "app/desktop/WindowThread.h"

#include "app/service/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void PostToWindowThread(std::function<void()> fn) {
    PostToWindowThread(QCoreApplication::instance(), std::move(fn));
}

void PostToWindowThread(QObject* context, std::function<void()> fn) {
    // Without an application object there is no loop, so fn is dropped.
    if (context == nullptr)
        return;
    QMetaObject::invokeMethod(
        context, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
}

bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
