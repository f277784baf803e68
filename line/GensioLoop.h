// The process's share of gensio: its OS-functions object and one thread that runs gensio's
// event handling, so answers to option requests and received bytes are taken in as they
// arrive, whatever the owning threads are doing. Every gensio callback runs on this thread;
// the other threads only start operations and wait on their own conditions with deadlines.
#pragma once

#include <memory>
#include <thread>

struct gensio_os_funcs;
struct gensio_waiter;

namespace line {

class TGensioLoop {
public:
    // The running loop, started by the first holder; its thread ends with the last one.
    // Null, with error set, when gensio cannot be set up.
    static std::shared_ptr<TGensioLoop> Acquire(std::string& error);

    TGensioLoop(const TGensioLoop&) = delete;
    TGensioLoop& operator=(const TGensioLoop&) = delete;
    ~TGensioLoop();

    gensio_os_funcs* Os() const noexcept { return FOs; }

private:
    explicit TGensioLoop(gensio_os_funcs* os, gensio_waiter* stop);
    void Run();

    gensio_os_funcs* FOs;
    gensio_waiter* FStop;
    std::thread FThread;
};

} // namespace line
