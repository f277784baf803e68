/*
 * Provides the process-wide application object and runs its two replaceable hooks, for exceptions
 * and for pending messages. Each hook is copied under the lock and called after its release, so a
 * hook may install another one without deadlocking on the non-recursive mutex.
 */
#include "vcl/Forms.h"

#include <cstdio>

namespace vcl {

namespace {
TApplication& TheApplication() {
    // Built on first use, so it exists before the Application pointer is set from it.
    static TApplication app;
    return app;
}
} // namespace

TApplication* const Application = &TheApplication();

void TApplication::HandleException(TObject* Sender, const std::exception& E) {
    TExceptionEvent handler;
    {
        std::lock_guard<std::mutex> lock(FLock);
        handler = FOnException;
    }
    if (handler)
        handler(Sender, E);
    else
        ShowException(E);
}

// "a\r\nb" becomes "a / b": each carriage return is dropped and only the newline is replaced.
std::string OneLine(const std::string& message) {
    std::string line;
    for (char c : message) {
        if (c == '\n')
            line += " / ";
        else if (c != '\r')
            line += c;
    }
    return line;
}

void TApplication::ShowException(const std::exception& E) {
    std::fprintf(stderr, "%s\n", OneLine(E.what()).c_str());
    std::fflush(stderr);
}

void TApplication::SetOnException(TExceptionEvent handler) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnException = std::move(handler);
}

void TApplication::ProcessMessages() {
    TMessageHook hook;
    {
        std::lock_guard<std::mutex> lock(FLock);
        hook = FProcessMessages;
    }
    if (hook)
        hook();
}

void TApplication::SetProcessMessagesHook(TMessageHook hook) {
    std::lock_guard<std::mutex> lock(FLock);
    FProcessMessages = std::move(hook);
}

} // namespace vcl
