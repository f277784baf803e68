// The class library's thread: a body in Execute, started on demand, waited for by its owner.
#pragma once

#include "vcl/Classes.h"

#include <atomic>
#include <thread>

namespace vcl {

class TThread : public TObject {
public:
    TThread() = default;
    // The owner must WaitFor the thread before destroying it; destroying a running
    // thread waits for it rather than leaving it to run on a dead object.
    ~TThread() override;

    void Start();
    void Terminate() noexcept { FTerminated.store(true); }
    void WaitFor();
    bool Finished() const noexcept { return FFinished.load(); }
    std::thread::id ThreadID() const noexcept { return FThread.get_id(); }

protected:
    virtual void Execute() = 0;
    bool Terminated() const noexcept { return FTerminated.load(); }

private:
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
};

} // namespace vcl
