// Running the real program against a pseudo-terminal that plays its serial line.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <termios.h>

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

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fresh directory under /tmp for the program to start in, and a pseudo-terminal for its
// line whose far end is raw too, so reply bytes come through unchanged.
class TProgramRunTest : public testing::Test {
protected:
    // prefix names the directory, so one left behind says which tests made it.
    explicit TProgramRunTest(std::string prefix) : FPrefix(std::move(prefix)) {}

    void SetUp() override {
        std::string tmpl = "/tmp/" + FPrefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        ASSERT_TRUE(FPty.Ok());
        termios t{};
        ::tcgetattr(FPty.Master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(FPty.Master, TCSANOW, &t);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    // Where the tests send the program's standard output and error.
    std::string Out() const { return ReadAll(FDir + "/out.txt"); }
    std::string Err() const { return ReadAll(FDir + "/err.txt"); }

    std::string FDir;
    TPtyPair FPty;

private:
    std::string FPrefix;
};

} // namespace qevw::testsupport
