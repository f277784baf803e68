// One program per settings file, with the real programs: a second start on the same file,
// however its path reaches it, says which one runs and ends; other files run side by side;
// a program killed leaves nothing that keeps the next one away; and a port another one
// serves ends the start unless it is asked to wait.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::Contains;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::WaitFor;

namespace fs = std::filesystem;

class InstanceTest : public TProgramRunTest {
protected:
    InstanceTest() : TProgramRunTest("qevw-instance") {}

    void SetUp() override {
        TProgramRunTest::SetUp();
        if (HasFatalFailure())
            return;
        FRun = FDir + "/run";
        ASSERT_EQ(::mkdir(FRun.c_str(), 0700), 0);
        for (const char* name : {"a", "b"}) {
            fs::create_directory(FDir + "/" + name);
            Settings(name, FPty.SlavePath);
        }
    }

    void Settings(const std::string& dir, const std::string& device) const {
        std::ofstream(FDir + "/" + dir + "/QevW.Ini")
            << "[Devices]\nCOM1=" << device << "\n[Comm]\nParity=0\n";
    }
    // Its standard error in FDir/<name>.err.
    std::unique_ptr<TChild> Start(std::vector<std::string> argv, const std::string& name,
                                  const std::string& runtime = "") const {
        return std::make_unique<TChild>(
            std::move(argv),
            std::vector<std::string>{"LC_ALL=C.UTF-8",
                                     "XDG_RUNTIME_DIR=" + (runtime.empty() ? FRun : runtime)},
            FDir, TChildIo::Files(FDir + "/" + name + ".out", FDir + "/" + name + ".err"));
    }
    std::string ErrOf(const std::string& name) const { return ReadAll(FDir + "/" + name + ".err"); }
    // The first program on a settings directory, serving the pty.
    std::unique_ptr<TChild> Serving(std::vector<std::string> argv, const std::string& name,
                                    const std::string& device) const {
        auto child = Start(std::move(argv), name);
        EXPECT_TRUE(WaitFor([&] { return child->Holds(device); })) << ErrOf(name);
        return child;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(FRun + "/qevw", ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string FRun;
};

// Every path that reaches the same settings file finds the first program; the replaced
// file (every save replaces it) is still the same one.
TEST_F(InstanceTest, ASecondOnTheSameSettingsFileSaysWhichOneRunsAndEnds) {
    fs::create_directory_symlink(FDir + "/a", FDir + "/alink");
    fs::create_directory(FDir + "/c");
    fs::create_symlink("../a/QevW.Ini", FDir + "/c/QevW.Ini");
    auto first = Serving({QEVWD_PATH, "-C", "a"}, "first", FPty.SlavePath);
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << ErrOf("first");
    const std::string said = FDir + "/a/QevW.Ini はすでに qevwd (pid " +
                             std::to_string(first->Pid()) +
                             ") が使っています。一つの設定ファイルで動くのは一つだけです\n";
    struct TRow {
        const char* what;
        std::vector<std::string> args;
    };
    const auto rows = [&] {
        return std::vector<TRow>{
            {"the same path", {QEVWD_PATH, "-C", "a"}},
            {"an absolute path", {QEVWD_PATH, "-C", FDir + "/a"}},
            {"a symbolic link to the directory", {QEVWD_PATH, "-C", "alink"}},
            {"dir/../dir", {QEVWD_PATH, "-C", "a/../a"}},
            {"a symbolic link to the file", {QEVWD_PATH, "-C", "c"}},
            {"qevw without a window", {QEVW_PATH, "--headless", "-C", "alink/../a"}},
        };
    };
    const auto check = [&] {
        for (const TRow& row : rows()) {
            SCOPED_TRACE(row.what);
            auto second = Start(row.args, "second");
            EXPECT_EQ(second->Wait(), 1) << ErrOf("second");
            EXPECT_TRUE(Contains(ErrOf("second"), said)) << ErrOf("second");
            // It touched nothing: no port, and the first one serves on.
            EXPECT_FALSE(Contains(ErrOf("second"), "を開きました")) << ErrOf("second");
            EXPECT_TRUE(pocket.DiskFree(0).ok);
        }
    };
    check();
    // Replaced as a save or an editor replaces it: another inode, the same file.
    const std::string replaced = ReadAll(FDir + "/a/QevW.Ini") + "[Drives]\nConfine=0\n";
    std::ofstream(FDir + "/a/QevW.Ini.new") << replaced;
    struct stat before {
    }, after{};
    ::stat((FDir + "/a/QevW.Ini").c_str(), &before);
    fs::rename(FDir + "/a/QevW.Ini.new", FDir + "/a/QevW.Ini");
    ::stat((FDir + "/a/QevW.Ini").c_str(), &after);
    ASSERT_NE(before.st_ino, after.st_ino);
    check();
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 0) << ErrOf("first");
    // Its socket and lock go with it.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(InstanceTest, DifferentSettingsFilesRunSideBySide) {
    TPtyPair other;
    ASSERT_TRUE(other.Ok());
    Settings("b", other.SlavePath);
    auto a = Serving({QEVWD_PATH, "-C", "a"}, "a", FPty.SlavePath);
    auto b = Serving({QEVW_PATH, "--headless", "-C", "b"}, "b", other.SlavePath);
    EXPECT_EQ(Entries().size(), 4u); // a lock and a socket each
    for (TChild* child : {a.get(), b.get()})
        child->Signal(SIGTERM);
    EXPECT_EQ(a->Wait(), 0) << ErrOf("a");
    EXPECT_EQ(b->Wait(), 0) << ErrOf("b");
}

// A program killed leaves its lock file and socket; nobody listens there, and the next
// start takes them over.
TEST_F(InstanceTest, WhatAKilledOneLeftIsTakenOver) {
    auto first = Serving({QEVWD_PATH, "-C", "a"}, "first", FPty.SlavePath);
    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    ASSERT_EQ(Entries().size(), 2u);

    auto next = Serving({QEVWD_PATH, "-C", "a"}, "next", FPty.SlavePath);
    TPocketDriver pocket(FPty.Master);
    EXPECT_TRUE(FirstContact(pocket)) << ErrOf("next");
    auto third = Start({QEVWD_PATH, "-C", "a"}, "third");
    EXPECT_EQ(third->Wait(), 1);
    EXPECT_TRUE(Contains(ErrOf("third"), "qevwd (pid " + std::to_string(next->Pid()) + ")"))
        << ErrOf("third");
    next->Signal(SIGTERM);
    EXPECT_EQ(next->Wait(), 0) << ErrOf("next");
}

// On another settings file but the same port: which qevw holds it, with its settings file,
// and the end; with --wait it tries each second and takes the port once that one ends.
TEST_F(InstanceTest, APortAnotherOneServesEndsTheStartUnlessAskedToWait) {
    auto first = Serving({QEVWD_PATH, "-C", "a"}, "first", FPty.SlavePath);
    const std::string holder =
        "qevwd (pid " + std::to_string(first->Pid()) + ", 設定ファイル " + FDir + "/a/QevW.Ini)";
    for (std::vector<std::string> args : {std::vector<std::string>{QEVWD_PATH},
                                          std::vector<std::string>{QEVW_PATH, "--headless"}}) {
        SCOPED_TRACE(args.front());
        args.insert(args.end(), {"-C", "b"});
        auto second = Start(args, "second");
        EXPECT_EQ(second->Wait(), 1) << ErrOf("second");
        EXPECT_TRUE(Contains(ErrOf("second"), holder)) << ErrOf("second");
        EXPECT_TRUE(Contains(ErrOf("second"), "--wait をつけて起動してください"))
            << ErrOf("second");
        // It wrote nothing for the next start: the file it ended on is as it was.
        EXPECT_FALSE(Contains(ReadAll(FDir + "/b/QevW.Ini"), "Dir-A")) << "saved";
    }

    auto waiting = Start({QEVWD_PATH, "-C", "b", "--wait"}, "waiting");
    ASSERT_TRUE(WaitFor([&] { return Contains(ErrOf("waiting"), holder); })) << ErrOf("waiting");
    EXPECT_EQ(waiting->Wait(1500ms), -1) << "ended: " << ErrOf("waiting");
    EXPECT_FALSE(Contains(ErrOf("waiting"), "--wait をつけて")) << ErrOf("waiting");
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 0) << ErrOf("first");
    ASSERT_TRUE(WaitFor([&] { return waiting->Holds(FPty.SlavePath); })) << ErrOf("waiting");
    TPocketDriver pocket(FPty.Master);
    EXPECT_TRUE(FirstContact(pocket)) << ErrOf("waiting");
    waiting->Signal(SIGTERM);
    EXPECT_EQ(waiting->Wait(), 0) << ErrOf("waiting");
}

// A runtime directory that is not the user's alone is not used: the program says it cannot
// check for another one and serves all the same.
TEST_F(InstanceTest, ARuntimeDirectoryOthersMayEnterIsNotUsed) {
    struct TRow {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const TRow rows[] = {
        {"open to others", [](const std::string& d) { ::mkdir(d.c_str(), 0755); }},
        {"a symbolic link",
         [&](const std::string& d) {
             fs::create_directory(FDir + "/elsewhere");
             ::chmod((FDir + "/elsewhere").c_str(), 0700);
             fs::create_directory_symlink(FDir + "/elsewhere", d);
         }},
    };
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string runtime = FDir + "/run" + std::to_string(++n);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        row.make(runtime + "/qevw");
        auto child = Start({QEVWD_PATH, "-C", "a"}, "child", runtime);
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << ErrOf("child");
        child->Signal(SIGTERM);
        EXPECT_EQ(child->Wait(), 0) << ErrOf("child");
        EXPECT_TRUE(Contains(ErrOf("child"), "同じ設定ファイルでほかの qevw が動いているかを"
                                             "確かめられません (" +
                                                 runtime + "/qevw: "))
            << ErrOf("child");
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(runtime + "/qevw", ec)) << "used all the same";
    }
}

} // namespace
