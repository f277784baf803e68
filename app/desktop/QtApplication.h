// The application object's desktop side: Qt's event loop as the message loop, the
// central error box, and the hand-over of work from other threads to the window thread.
#pragma once

#include <QApplication>

#include <functional>
#include <map>
#include <string>

class QMessageBox;
class QObject;

// Runs fn; what it raises goes to the central handler and never out of a slot, a timer or
// a posted call, which Qt would carry out of its event loop and end the program with.
void Guarded(const std::function<void()>& fn);

// The application whose event delivery hands anything an event handler raised to the
// central handler, for whatever Guarded does not already cover.
class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs fn (guarded) on the window thread, later; returns at once from any thread. With a
// context object, fn is dropped if the object is destroyed first.
void PostToWindowThread(std::function<void()> fn);
void PostToWindowThread(QObject* context, std::function<void()> fn);
bool OnWindowThread();

// Installs itself as vcl::Application's exception handler and message processing.
// Error boxes are not modal and never make the calling thread wait; each message also
// goes to standard error; a message whose box is still open opens no second box.
class TQtApplication {
public:
    TQtApplication();
    ~TQtApplication();
    TQtApplication(const TQtApplication&) = delete;
    TQtApplication& operator=(const TQtApplication&) = delete;

    void ShowError(const std::string& message);
    // Turns the exception the central handler meets into the text of its box and of
    // standard error (by default its own message). Called on the thread that met it.
    void SetErrorText(std::function<std::string(const std::exception&)> text) {
        FErrorText = std::move(text);
    }
    // Headless: an error goes to standard error only, never into a box.
    void SetHeadless(bool headless) { FHeadless = headless; }
    // Number of error boxes open now (for tests).
    std::size_t OpenErrorBoxes() const { return FOpenBoxes.size(); }

private:
    void ShowErrorOnWindowThread(const std::string& message);
    std::map<std::string, QMessageBox*> FOpenBoxes;
    bool FHeadless = false;
    std::function<std::string(const std::exception&)> FErrorText;
};
