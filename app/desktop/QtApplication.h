// The application object's desktop side: Qt's event loop as the message loop, the
// central error box, and the hand-over of work from other threads to the window thread.
#pragma once

#include "app/desktop/WindowThread.h"
#include "app/service/MainThread.h"

#include <QApplication>

#include <functional>
#include <map>
#include <string>
#include <utility>

class QMessageBox;
class QObject;

// An error text as a box shows it: the sentences, and the code for reports of its last
// line (empty when it has none) under the box's details.
std::pair<std::string, std::string> SplitDetails(const std::string& message);

// The application whose event delivery hands anything an event handler raised to the
// central handler, for whatever Guarded does not already cover.
class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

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
    // Where an error goes instead of a box: route returns true when it told the user (a tray
    // notice while the window is hidden). nullptr: always a box.
    void SetNoticeRoute(std::function<bool(const std::string& message)> route) {
        FNoticeRoute = std::move(route);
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
    std::function<bool(const std::string&)> FNoticeRoute;
};
