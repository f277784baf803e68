// Running the real program against a pseudo-terminal that plays its serial line.
#pragma once

#include "tools/PocketDriver.h"

#include <chrono>

namespace qevw::testsupport {

// The first exchange: the program may still be setting up the line it has just opened (and
// empties it when it does), so a frame that gets no answer is sent once more.
inline bool FirstContact(qevw::pocket::TPocketDriver& pocket) {
    using namespace std::chrono_literals;
    pocket.SetTimeout(1s);
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            const bool ok = pocket.DiskFree(0).ok;
            pocket.SetTimeout(3s);
            return ok;
        } catch (const qevw::pocket::EPocketTimeOut&) {
            pocket.TakeLog();
        }
    }
    return false;
}

} // namespace qevw::testsupport
