#include "app/service/SystemdNotify.h"

#include "app/service/StatusPacer.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A status shown to a person (systemctl status) needs no more than two changes a second;
// a transfer changes the line's last command many times as often.
constexpr std::chrono::milliseconds StatusInterval{500};

// The status texts go out from a thread of their own, so the one that tells the state never
// waits; it sleeps until a held text is due or a new one comes.
class TSystemdNotifier final : public TServiceNotifier {
public:
    TSystemdNotifier() : FSender([this] { SendStatus(); }) {}
    ~TSystemdNotifier() override { Stop(); }
    TSystemdNotifier(const TSystemdNotifier&) = delete;
    TSystemdNotifier& operator=(const TSystemdNotifier&) = delete;

    void Ready(const std::string& status) override {
        {
            std::lock_guard lock(FLock);
            if (FStopped)
                return;
            FPacer.Sent(status, std::chrono::steady_clock::now());
            FReady = true;
        }
        Notify("READY=1\nSTATUS=" + status);
        FWake.notify_one();
    }
    void LineState(const std::string& status) override {
        {
            std::lock_guard lock(FLock);
            if (FStopped)
                return;
            FPacer.Offer(status);
        }
        FWake.notify_one();
    }
    void Stopping() override {
        Stop();
        Notify("STOPPING=1");
    }

private:
    static void Notify(const std::string& message) { ::sd_notify(0, message.c_str()); }

    void Stop() {
        {
            std::lock_guard lock(FLock);
            FStopped = true;
        }
        FWake.notify_one();
        if (FSender.joinable())
            FSender.join();
    }

    void SendStatus() {
        std::unique_lock lock(FLock);
        while (!FStopped) {
            if (!FReady) {
                FWake.wait(lock); // what start-up tells goes with the readiness
            } else if (auto text = FPacer.Due(std::chrono::steady_clock::now())) {
                lock.unlock();
                Notify("STATUS=" + *text);
                lock.lock();
            } else if (const auto due = FPacer.NextDue()) {
                FWake.wait_until(lock, *due);
            } else {
                FWake.wait(lock);
            }
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    TStatusPacer FPacer{StatusInterval};
    bool FReady = false;
    bool FStopped = false;
    std::thread FSender; // last: it starts once the rest is made
};

} // namespace

std::unique_ptr<TServiceNotifier> MakeSystemdNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0')
        return nullptr;
    return std::make_unique<TSystemdNotifier>();
}
