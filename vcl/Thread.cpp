#include "vcl/Thread.h"

#include "vcl/Forms.h"

namespace vcl {

TThread::~TThread() {
    if (FThread.joinable())
        FThread.join();
}

void TThread::Start() {
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        // No exception crosses a thread: whatever escapes the body goes to the central handler.
        try {
            Execute();
        } catch (const std::exception& e) {
            Application->HandleException(this, e);
        }
        FFinished.store(true);
    });
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

} // namespace vcl
