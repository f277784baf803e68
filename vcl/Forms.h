// The application object's core: its title, the central exception handler that a
// front end may replace, and the hook for processing the window thread's pending messages.
#pragma once

#include "vcl/Classes.h"

#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace vcl {

class TApplication : public TComponent {
public:
    using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
    using TMessageHook = std::function<void()>;

    TApplication() : TComponent(nullptr) {}

    void Initialize() {}
    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string title) { FTitle = std::move(title); }

    // Called from any thread. With no handler installed the message goes to standard
    // error, which is how the core reports when no window exists.
    void HandleException(TObject* Sender, const std::exception& E);
    void ShowException(const std::exception& E);
    void SetOnException(TExceptionEvent handler);

    // A front end installs the processing of its pending window messages here.
    void ProcessMessages();
    void SetProcessMessagesHook(TMessageHook hook);

private:
    std::string FTitle;
    std::mutex FLock; // guards the two hooks, which other threads read
    TExceptionEvent FOnException;
    TMessageHook FProcessMessages;
};

// A message as one line of standard error: its line breaks become " / ".
std::string OneLine(const std::string& message);

// The process-wide application object, as the class library provides it.
extern TApplication* const Application;

} // namespace vcl
