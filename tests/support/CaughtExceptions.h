// What reaches the application's central exception handler while this is installed: each
// exception's kind (as the test names it), message and sender, from any thread, with a wait.
#pragma once

#include "vcl/Forms.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Takes over vcl::Application's exception handler for its own lifetime and records each call in a
// vector guarded by one mutex. The handler adds its record under the lock and wakes waiters after
// releasing it, so a test starts the work, calls WaitFor and then looks at what was caught. The
// readers work on a copy and hold no lock meanwhile. The handler captures this, so no thread may
// still be reporting exceptions when the object goes.
class TCaughtExceptions {
public:
    struct TCaught {
        std::string Kind;
        std::string Message;
        // Follow this pointer only while the sender is known to be alive; comparing it is enough
        // for most checks.
        vcl::TObject* Sender;
    };
    using TKindOf = std::function<std::string(const std::exception&)>;

    explicit TCaughtExceptions(TKindOf kindOf = {}) : FKindOf(std::move(kindOf)) {
        vcl::Application->SetOnException([this](vcl::TObject* sender, const std::exception& e) {
            {
                std::lock_guard<std::mutex> lock(FLock);
                FCaught.push_back({FKindOf ? FKindOf(e) : std::string(), e.what(), sender});
            }
            FChanged.notify_all();
        });
    }
    // Leaves no handler set, whatever was there before, so two of these must not overlap.
    ~TCaughtExceptions() { vcl::Application->SetOnException(nullptr); }
    TCaughtExceptions(const TCaughtExceptions&) = delete;
    TCaughtExceptions& operator=(const TCaughtExceptions&) = delete;

    std::vector<TCaught> Caught() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FCaught;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const auto& c : Caught())
            messages.push_back(c.Message);
        return messages;
    }
    std::vector<vcl::TObject*> Senders() const {
        std::vector<vcl::TObject*> senders;
        for (const auto& c : Caught())
            senders.push_back(c.Sender);
        return senders;
    }
    bool Empty() const { return Caught().empty(); }
    void Clear() {
        std::lock_guard<std::mutex> lock(FLock);
        FCaught.clear();
    }
    // True once at least count have been caught, false when limit passes first.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        std::unique_lock<std::mutex> lock(FLock);
        // The condition is checked before sleeping, so exceptions caught before the call count
        // too.
        return FChanged.wait_for(lock, limit, [&] { return FCaught.size() >= count; });
    }

private:
    TKindOf FKindOf;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TCaught> FCaught;
};
