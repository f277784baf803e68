#include "line/GensioLoop.h"

#include <mutex>
#include <string>

#include <csignal>
#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <pthread.h>

namespace line {

namespace {

// gensio wakes its waiting thread with this signal when another thread starts an operation.
// Only the loop thread waits inside gensio; it keeps the signal blocked outside those waits.
constexpr int kWakeSignal = SIGUSR1;

void IgnoreWake(int) {}

std::mutex gLoopLock;
std::weak_ptr<TGensioLoop> gLoop;
gensio_os_funcs* gOs = nullptr; // gensio hands out one per process; it is never freed

gensio_os_funcs* ProcessOs(std::string& error) {
    if (gOs != nullptr)
        return gOs;
    struct sigaction action {};
    action.sa_handler = IgnoreWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kWakeSignal, &action, nullptr);
    // Allocation blocks the signal in the calling thread; the caller's mask is put back.
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    const int rv = gensio_default_os_hnd(kWakeSignal, &gOs);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (rv != 0) {
        error = std::string("gensio cannot start: ") + gensio_err_to_str(rv);
        gOs = nullptr;
    }
    return gOs;
}

} // namespace

std::shared_ptr<TGensioLoop> TGensioLoop::Acquire(std::string& error) {
    std::lock_guard<std::mutex> lock(gLoopLock);
    if (auto loop = gLoop.lock())
        return loop;
    gensio_os_funcs* os = ProcessOs(error);
    if (os == nullptr)
        return nullptr;
    gensio_waiter* stop = gensio_os_funcs_alloc_waiter(os);
    if (stop == nullptr) {
        error = "gensio cannot start: out of memory";
        return nullptr;
    }
    std::shared_ptr<TGensioLoop> loop(new TGensioLoop(os, stop));
    gLoop = loop;
    return loop;
}

TGensioLoop::TGensioLoop(gensio_os_funcs* os, gensio_waiter* stop) : FOs(os), FStop(stop) {
    FThread = std::thread([this] { Run(); });
}

TGensioLoop::~TGensioLoop() {
    gensio_os_funcs_wake(FOs, FStop);
    FThread.join();
    gensio_os_funcs_free_waiter(FOs, FStop);
}

void TGensioLoop::Run() {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    // gensio's socket writes do not ask to be spared SIGPIPE: a write on a connection that
    // was shut (a close that could not drain) fails with EPIPE instead of ending the program.
    sigaddset(&wake, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    // Serves gensio's events until the last holder wakes the waiter.
    gensio_os_funcs_wait(FOs, FStop, 1, nullptr);
}

} // namespace line
