// The main thread's event loop as the service runs it: work handed over from other threads,
// and nothing an event handler raises carried out of the loop (Qt would end the program).
#pragma once

#include <QCoreApplication>

#include <functional>

class QObject;

// Runs fn; what it raises goes to the central handler and never out of a slot, a timer or
// a posted call, which Qt would carry out of its event loop and end the program with.
void Guarded(const std::function<void()>& fn);

// The application without a window whose event delivery hands anything an event handler
// raised to the central handler, for whatever Guarded does not already cover.
class TGuardedCoreApplication : public QCoreApplication {
public:
    TGuardedCoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs fn (guarded) on the main thread, later; returns at once from any thread. With a
// context object, fn is dropped if the object is destroyed first.
void PostToWindowThread(std::function<void()> fn);
void PostToWindowThread(QObject* context, std::function<void()> fn);
bool OnWindowThread();
