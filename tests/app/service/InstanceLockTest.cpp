// The holds on settings files as one program sees the others: who runs, counted without
// itself, and what a program that ended left behind, which counts for nothing.
#include "app/service/InstanceLock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class InstanceLockTest : public testing::Test {
protected:
    // A program holding the settings file of FSettings/<dir>, as pid.
    std::unique_ptr<TInstanceLock> Hold(const std::string& dir, int pid) {
        std::filesystem::create_directories(FSettings / dir);
        const std::string file = (FSettings / dir) + "/QevW.Ini";
        auto lock = std::make_unique<TInstanceLock>();
        std::string error;
        EXPECT_TRUE(lock->OpenDirectory(FRuntime.Path().c_str(), error)) << error;
        const std::optional<TSettingsIdentity> identity = IdentifySettings(file);
        EXPECT_TRUE(identity);
        if (identity) {
            EXPECT_EQ(lock->TryTake(*identity, {pid, "qevw", file}, error),
                      TInstanceLock::TTake::Taken)
                << error;
        }
        return lock;
    }

    TTempDir FRuntime;
    TTempDir FSettings;
};

TEST_F(InstanceLockTest, CountsTheOthersThatRunButNotItself) {
    // All in one process: the count must go by the lock held, not by the pid.
    const auto own = Hold("own", static_cast<int>(::getpid()));
    EXPECT_EQ(own->Running().size(), 1u);
    EXPECT_EQ(own->Others(), 0);
    auto first = Hold("first", static_cast<int>(::getpid()));
    auto second = Hold("second", 1);
    EXPECT_EQ(own->Others(), 2);
    EXPECT_EQ(first->Others(), 2);
    second.reset(); // that program ended
    EXPECT_EQ(own->Others(), 1);
    first.reset();
    EXPECT_EQ(own->Others(), 0);
    EXPECT_EQ(own->Running().size(), 1u);
}

TEST_F(InstanceLockTest, WhatAProgramThatDiedLeftCountsForNothing) {
    const auto own = Hold("own", static_cast<int>(::getpid()));
    // A lock file with its record, held by nobody: its program was killed.
    std::ofstream(FRuntime / "qevw/s-1-2-3.lock") << "1\nqevw\n/elsewhere/QevW.Ini";
    EXPECT_EQ(own->Others(), 0);
    EXPECT_EQ(own->Running().size(), 1u);
}

TEST_F(InstanceLockTest, OneThatHoldsNothingCountsEveryOneThatRuns) {
    const auto running = Hold("running", 1);
    TInstanceLock looking;
    std::string error;
    EXPECT_EQ(looking.Others(), 0); // no directory: nobody is seen
    ASSERT_TRUE(looking.OpenDirectory(FRuntime.Path().c_str(), error)) << error;
    EXPECT_EQ(looking.Others(), 1);
}

TEST_F(InstanceLockTest, TheHoldGoesWithTheProgram) {
    auto lock = Hold("own", static_cast<int>(::getpid()));
    EXPECT_FALSE(std::filesystem::is_empty(FRuntime / "qevw"));
    lock.reset();
    EXPECT_TRUE(std::filesystem::is_empty(FRuntime / "qevw"));
}

} // namespace
