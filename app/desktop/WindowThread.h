// The window thread as the desktop reaches it from other threads: Qt's event loop.
#pragma once

#include <functional>

class QObject;

// Runs fn (guarded) on the window thread, later; returns at once from any thread. With a
// context object, fn is dropped if the object is destroyed first.
void PostToWindowThread(std::function<void()> fn);
void PostToWindowThread(QObject* context, std::function<void()> fn);
bool OnWindowThread();
