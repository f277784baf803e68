// The real program without a display, its line a pseudo-terminal: start-up, the end on a
// signal, and the settings file it leaves.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tools/PocketDriver.h"

#include "tests/support/PtyPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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
using TClock = std::chrono::steady_clock;

class ProgramTest : public TProgramRunTest {
protected:
    ProgramTest() : TProgramRunTest("qevw-program") {}

    std::string Devices() const { return "[Devices]\nCOM1=" + FPty.SlavePath + "\n"; }
    std::unique_ptr<TChild> Start(const std::string& dir) {
        return std::make_unique<TChild>(
            std::vector<std::string>{QEVW_PATH},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"}, dir,
            TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    }
    // Started in dir, serving the line.
    std::unique_ptr<TChild> StartServing(const std::string& dir, TPocketDriver& pocket) {
        auto child = Start(dir);
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << Err();
        EXPECT_TRUE(FirstContact(pocket)) << Err();
        return child;
    }
};

// A settings file kept as a link elsewhere stays a link, its target is replaced once with
// every key, and what interrupted writes left is removed at start.
TEST_F(ProgramTest, SettingsGoThroughTheLinkInOneReplacementAndLeftoversGo) {
    ASSERT_EQ(::mkdir((FDir + "/dotfiles").c_str(), 0700), 0);
    std::ofstream(FDir + "/dotfiles/qevw.ini") << Devices();
    ASSERT_EQ(::symlink("dotfiles/qevw.ini", (FDir + "/QevW.Ini").c_str()), 0);
    std::ofstream(FDir + "/.QevW.Ini.Ab12Cd") << std::string(1 << 20, 'x');
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (FDir + "/dotfiles").c_str(), IN_MOVED_TO), 0);
    {
        TPocketDriver pocket(FPty.Master);
        auto qevw = StartServing(FDir, pocket);
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(), 0) << Err();
    }
    int replacements = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            replacements += std::strcmp(event->name, "qevw.ini") == 0;
            p += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_EQ(replacements, 1);
    struct stat st {};
    ASSERT_EQ(::lstat((FDir + "/QevW.Ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadAll(FDir + "/dotfiles/qevw.ini"),
              Devices() + "[Qev on Win32]\nDir-A=" + FDir + "\nDir-B=" + FDir + "\nDir-C=" + FDir +
                  "\n[Comm]\nPort=1\nBaudRate=9600\nDataSize=8\nParity=1\n"
                  "[Names]\nAliases=1\nIgnoreCase=0\n");
    EXPECT_NE(::lstat((FDir + "/.QevW.Ini.Ab12Cd").c_str(), &st), 0) << "leftover kept";
}

// Any length the system allows: the settings file is the start-up directory's own.
TEST_F(ProgramTest, StartedFromALongDirectoryKeepsItsSettingsThere) {
    std::string dir = FDir;
    for (int i = 0; i < 3; ++i) {
        dir += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_GT(dir.size(), 128u);
    std::ofstream(dir + "/QevW.Ini") << Devices();
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(dir, pocket);
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
    EXPECT_TRUE(Contains(ReadAll(dir + "/QevW.Ini"), "[Qev on Win32]\nDir-A=" + dir + "\n"));
}

bool CatchesTerm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    return false;
}

// A signal at the first moment it can be caught, long before the line is open, ends the
// program in order once start-up is done.
TEST_F(ProgramTest, SignalDuringStartUpEndsInOrder) {
    std::ofstream(FDir + "/QevW.Ini") << Devices();
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        ::unlink((FDir + "/QevW.Ini").c_str());
        std::ofstream(FDir + "/QevW.Ini") << Devices();
        auto qevw = Start(FDir);
        ASSERT_TRUE(WaitFor([&] { return CatchesTerm(qevw->Pid()); }, 10s, 200us));
        const bool lineOpen = qevw->Holds(FPty.SlavePath);
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(), 0) << Err();
        EXPECT_FALSE(lineOpen) << "caught only after start-up";
        EXPECT_TRUE(Contains(ReadAll(FDir + "/QevW.Ini"), "[Comm]\nPort=1\n"));
    }
}

// A signal always ends the program: one line names the file and the reason, the settings
// follow in the file's form, and the status is 1.
TEST_F(ProgramTest, SignalWithAnUnwritableSettingsFileEndsWithStatusOne) {
    ASSERT_EQ(::mkdir((FDir + "/conf").c_str(), 0700), 0);
    std::ofstream(FDir + "/conf/qevw.ini") << Devices();
    ASSERT_EQ(::symlink("conf/qevw.ini", (FDir + "/QevW.Ini").c_str()), 0);
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket);
    std::system(("rm -rf '" + FDir + "/conf'").c_str()); // nowhere to write to now
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 1);
    const std::string err = Err();
    EXPECT_TRUE(Contains(err, "設定ファイル " + FDir +
                                  "/QevW.Ini に書き込めません: "
                                  "そのファイルかディレクトリがありません。"))
        << err;
    EXPECT_TRUE(Contains(err, "確かめてください。 / ENOENT\n[Qev on Win32]\nDir-A=" + FDir +
                                  "\nDir-B=" + FDir + "\nDir-C=" + FDir +
                                  "\n[Comm]\nPort=1\nBaudRate=9600\nDataSize=8\nParity=1\n"
                                  "[Names]\nAliases=1\nIgnoreCase=0\n"))
        << err;
}

// A block transfer that keeps coming does not hold the end: the program ends at once with
// every acknowledged block on disk and nothing of the block in flight.
TEST_F(ProgramTest, SignalDuringAnEndlessWriteEndsAtOnceWithTheAcknowledgedBlocks) {
    std::ofstream(FDir + "/QevW.Ini") << Devices();
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket);
    ASSERT_TRUE(pocket.Create(0, 0, 0x20, qevw::pocket::PackName("big.dat")).ok);
    constexpr std::size_t kBlock = 200;
    std::atomic<std::size_t> acknowledged{0};
    pocket.Send({0x24, 0});
    ASSERT_EQ(pocket.ReceiveByte(), 0x24);
    std::thread pc([&] {
        pocket.SetTimeout(1s);
        try {
            for (std::uint8_t round = 0;; ++round) {
                std::vector<std::uint8_t> block{static_cast<std::uint8_t>(kBlock)};
                std::uint8_t sum = 0;
                for (std::size_t i = 0; i < kBlock; ++i) {
                    block.push_back(static_cast<std::uint8_t>(round + i));
                    sum = static_cast<std::uint8_t>(sum + block.back());
                }
                block.push_back(sum);
                pocket.Send(block);
                if (pocket.ReceiveByte() != 0x20)
                    return;
                acknowledged.fetch_add(1);
            }
        } catch (const std::exception&) { // the host stopped answering
        }
    });
    ASSERT_TRUE(WaitFor([&] { return acknowledged.load() >= 20; }));
    const auto t0 = TClock::now();
    qevw->Signal(SIGTERM);
    const int status = qevw->Wait(5s, 1ms);
    const double took = std::chrono::duration<double>(TClock::now() - t0).count();
    pc.join();
    EXPECT_EQ(status, 0) << Err();
    EXPECT_LT(took, 1.0);
    // The name is the host's spelling of the packed one, whichever case it takes.
    const auto size = [&](const char* name) {
        struct stat st {};
        return ::stat((FDir + "/" + name).c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    // Whole blocks only, every acknowledged one; the close's purge of the line may drop
    // the answer to the last block written, never a block.
    const off_t onDisk = std::max(size("BIG.DAT"), size("big.dat"));
    const auto acked = static_cast<off_t>(acknowledged.load() * kBlock);
    EXPECT_EQ(onDisk % static_cast<off_t>(kBlock), 0);
    EXPECT_GE(onDisk, acked);
    EXPECT_LE(onDisk, acked + static_cast<off_t>(kBlock));
}

// What the pocket computer's Initialize set just before the end is what is saved.
TEST_F(ProgramTest, InitializeRightBeforeTheSignalIsSaved) {
    ASSERT_EQ(::mkdir((FDir + "/sub").c_str(), 0700), 0);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        ::unlink((FDir + "/QevW.Ini").c_str());
        std::ofstream(FDir + "/QevW.Ini") << Devices();
        TPocketDriver pocket(FPty.Master);
        auto qevw = StartServing(FDir, pocket);
        ASSERT_TRUE(pocket.Initialize(1, FDir + "/sub").ok);
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(), 0) << Err();
        EXPECT_TRUE(Contains(ReadAll(FDir + "/QevW.Ini"), "Dir-B=" + FDir + "/sub\n"));
    }
}

// A device that is not there at start (an adapter plugged in later) is opened once it
// appears; standard output names it each time it opens and each time it is lost.
TEST_F(ProgramTest, DeviceAbsentAtStartIsOpenedWhenItAppearsAndToldWhenLost) {
    const std::string link = FDir + "/adapter";
    std::ofstream(FDir + "/QevW.Ini") << "[Devices]\nCOM1=" << link << "\n";
    auto qevw = Start(FDir);
    const auto out = [&] { return ReadAll(FDir + "/out.txt"); };
    ASSERT_TRUE(WaitFor([&] { return Contains(out(), "COM1 (" + link + ") を開けません"); }))
        << out();
    ASSERT_EQ(::symlink(FPty.SlavePath.c_str(), link.c_str()), 0); // plugged in
    ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << out();
    EXPECT_TRUE(WaitFor([&] { return Contains(out(), "COM1 (" + link + ") を開きました\n"); }));
    {
        TPocketDriver pocket(FPty.Master);
        EXPECT_TRUE(FirstContact(pocket));
    }
    TPtyPair second;
    ASSERT_TRUE(second.Ok());
    FPty.CloseMaster(); // unplugged
    EXPECT_TRUE(WaitFor([&] { return Contains(out(), "COM1 (" + link + ") が失われました"); }))
        << out();
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(second.SlavePath.c_str(), link.c_str()), 0); // back
    EXPECT_TRUE(WaitFor([&] { return Contains(out(), "COM1 (" + link + ") を開き直しました\n"); }))
        << out();
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
}

} // namespace
