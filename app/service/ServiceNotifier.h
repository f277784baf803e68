// What the service tells the manager that runs it: that it serves (or waits for its
// device), how its line stands, and that it is closing. Each text is one line.
#pragma once

#include <string>

class TServiceNotifier {
public:
    virtual ~TServiceNotifier() = default;
    // Start-up is done: the port is open, or tried again until its device comes.
    virtual void Ready(const std::string& status) = 0;
    // The line's state or its last command changed; told as often as it changes (any rate).
    virtual void LineState(const std::string& status) = 0;
    // The close has begun; nothing is told after it.
    virtual void Stopping() = 0;
};
