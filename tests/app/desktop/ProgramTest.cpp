// The real program without a display, its line a pseudo-terminal: start-up, the end on a
// signal, and the settings file it leaves.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Ser2net.h"
#include "tools/PocketDriver.h"

#include "tests/line/DeviceLink.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SessionTerminal.h"
#include "tests/support/Timing.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::Contains;
using qevw::testsupport::EndAfterTermSeconds;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TLoopbackPeer;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::TSer2net;
using qevw::testsupport::WaitFor;
using TClock = std::chrono::steady_clock;

class ProgramTest : public TProgramRunTest {
protected:
    ProgramTest() : TProgramRunTest("qevw-program") {}

    std::string Devices() const { return "[Devices]\nCOM1=" + FPty.SlavePath + "\n"; }
    std::unique_ptr<TChild> Start(const std::string& dir, std::vector<std::string> args = {}) {
        args.insert(args.begin(), QEVW_PATH);
        return std::make_unique<TChild>(
            std::move(args),
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"}, dir,
            TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    }
    // Started in dir, serving the line.
    std::unique_ptr<TChild> StartServing(const std::string& dir, TPocketDriver& pocket,
                                         std::vector<std::string> args = {}) {
        auto child = Start(dir, std::move(args));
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
    std::ofstream(FDir + "/dotfiles/.QevW.Ini.Zy98Xw") << std::string(1 << 20, 'x'); // made there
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
    EXPECT_NE(::lstat((FDir + "/dotfiles/.QevW.Ini.Zy98Xw").c_str(), &st), 0)
        << "leftover beside the link's target kept";
}

// The settings file as every kind of thing: only a regular file is read and replaced.
// Anything else is told in one line at start and left as it is; at the end the settings go
// to standard error and the status is 1. Neither the start nor the end waits on the file,
// whatever it is or however large.
TEST_F(ProgramTest, SettingsFileOfEveryKindHoldsNeitherTheStartNorTheEnd) {
    enum TKind {
        Regular,
        LinkToRegular,
        LinkToDevice,
        Fifo,
        LinkToFifo,
        Socket,
        LinkToSocket,
        LinkLoop,
        Directory,
        Huge
    };
    struct TRow {
        const char* what;
        TKind kind;
        std::string reason; // why it is neither read nor written; "" for a regular file
        std::string code = {};
    };
    const std::string fifo = "名前付きパイプ (FIFO) です", socket = "ソケットです";
    const TRow rows[] = {
        {"regular", Regular, ""},
        {"link to a regular file", LinkToRegular, ""},
        {"link to a device", LinkToDevice, "デバイスです", "S_IFCHR"},
        {"FIFO", Fifo, fifo, "S_IFIFO"},
        {"link to a FIFO", LinkToFifo, fifo, "S_IFIFO"},
        {"socket", Socket, socket, "S_IFSOCK"},
        {"link to a socket", LinkToSocket, socket, "S_IFSOCK"},
        {"link loop", LinkLoop, "シンボリックリンクが輪になっていて、行き着くファイルがありません",
         "ELOOP"},
        {"directory", Directory, "ディレクトリです", "EISDIR"},
        {"huge", Huge, ""},
    };
    const std::string keys = "[Qev on Win32]\nDir-A=@\nDir-B=@\nDir-C=@\n[Comm]\nPort=1\n"
                             "BaudRate=9600\nDataSize=8\nParity=1\n[Names]\nAliases=1\n"
                             "IgnoreCase=0\n";
    std::string huge = "[Kept]\n";
    while (huge.size() < (50u << 20))
        huge += "; a line the program never changes, kept as it is, byte for byte\n";
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = FDir + "/" + std::to_string(row.kind);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string ini = dir + "/QevW.Ini";
        std::string target = ini; // what the name leads to
        std::string before = "[Kept]\nA=1\n";
        switch (row.kind) {
        case Regular:
            std::ofstream(ini) << before;
            break;
        case LinkToRegular:
            target = dir + "/real.ini";
            std::ofstream(target) << before;
            ASSERT_EQ(::symlink("real.ini", ini.c_str()), 0);
            break;
        case LinkToDevice:
            // A device of our own where we may make one (the null device's numbers).
            target = dir + "/device";
            if (::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                target = "/dev/null";
            ASSERT_EQ(::symlink(target.c_str(), ini.c_str()), 0);
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
            break;
        case LinkToFifo:
            target = dir + "/fifo";
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            ASSERT_EQ(::symlink("fifo", ini.c_str()), 0);
            break;
        case Socket:
        case LinkToSocket: {
            target = row.kind == Socket ? ini : dir + "/socket";
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(target.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd); // the socket's file stays
            if (row.kind == LinkToSocket) {
                ASSERT_EQ(::symlink("socket", ini.c_str()), 0);
            }
            break;
        }
        case LinkLoop:
            ASSERT_EQ(::symlink("QevW.Ini", ini.c_str()), 0);
            break;
        case Directory:
            ASSERT_EQ(::mkdir(ini.c_str(), 0700), 0);
            break;
        case Huge:
            before = huge;
            std::ofstream(ini) << before;
            break;
        }
        // A loop is a link to itself: the link is what stays.
        const auto look = row.kind == LinkLoop ? ::lstat : ::stat;
        struct stat was {};
        ASSERT_EQ(look(target.c_str(), &was), 0);
        std::string written = keys;
        for (std::size_t at; (at = written.find('@')) != std::string::npos;)
            written.replace(at, 1, dir);

        const auto t0 = TClock::now();
        auto qevw = Start(dir, {"--headless", "--port", FPty.SlavePath});
        ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); }, 5s)) << Err();
        const double startTook = std::chrono::duration<double>(TClock::now() - t0).count();
        {
            TPocketDriver pocket(FPty.Master);
            EXPECT_TRUE(FirstContact(pocket)) << Err();
        }
        const auto t1 = TClock::now();
        qevw->Signal(SIGTERM);
        const int status = qevw->Wait(30s, 1ms);
        const double endTook = std::chrono::duration<double>(TClock::now() - t1).count();
        // Bounds that tell a hang (a FIFO), or a file read again and again (19 s for 50 MB),
        // from one read and one write; how fast that is, is the benchmark's to say (about
        // 0.5 s for 50 MB in a debug build, more under the sanitizers).
        EXPECT_LT(startTook, 3.0);
        EXPECT_LT(endTook, 3.0);

        const std::string err = Err();
        struct stat is {};
        ASSERT_EQ(look(target.c_str(), &is), 0);
        EXPECT_EQ(is.st_mode & S_IFMT, was.st_mode & S_IFMT) << "left as the kind it was";
        if (row.reason.empty()) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(ReadAll(target), before + written);
            EXPECT_FALSE(Contains(err, "QevW.Ini")) << err;
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err, "設定ファイル " + ini + " を読み込めません: " + row.reason +
                               "。qevw は既定の設定で動き、終了時にもそこへは書き込みません。"
                               "通常のファイルにしてください。 / " +
                               row.code + "\n貸し出すディレクトリ: A: " + dir + "  B: " + dir +
                               "  C: " + dir + "\nCOM1 (" + FPty.SlavePath + ") を開きました\n" +
                               "設定ファイル " + ini + " に書き込めません: " + row.reason +
                               "。qevw は通常のファイルにだけ書き込みます。そこにあるものを移す"
                               "か、-C で別のディレクトリを選んでください。 / " +
                               row.code + "\n" + written);
            if (is.st_rdev != 0) {
                EXPECT_EQ(is.st_rdev, was.st_rdev);
            }
        }
    }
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
    // Nowhere to write to now.
    std::system(("rm -rf --one-file-system '" + FDir + "/conf'").c_str());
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
// Over every kind of line: a pty, a raw TCP peer, ser2net serving a pty.
TEST_F(ProgramTest, SignalDuringAnEndlessWriteEndsAtOnceWithTheAcknowledgedBlocks) {
    for (const std::string kind : {"pty", "socket", "rfc2217"}) {
        SCOPED_TRACE(kind);
        const std::string dir = FDir + "/" + kind;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        std::unique_ptr<TChild> qevw;
        std::unique_ptr<TLoopbackPeer> peer;
        std::unique_ptr<TSer2net> server;
        int pocketFd = FPty.Master;
        if (kind == "pty") {
            std::ofstream(dir + "/QevW.Ini") << Devices();
            qevw = Start(dir);
            ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << Err();
        } else if (kind == "socket") {
            peer = std::make_unique<TLoopbackPeer>();
            qevw = Start(dir, {"--port", peer->Url()});
            ASSERT_TRUE(peer->Accept(10s)) << Err();
            pocketFd = peer->Fd();
        } else {
            server = std::make_unique<TSer2net>(FPty.SlavePath, dir);
            ASSERT_TRUE(server->Start()) << server->Log();
            qevw = Start(dir, {"--port", server->Url()});
            ASSERT_TRUE(WaitFor([&] { return server->HoldsDevice(); })) << Err();
        }
        TPocketDriver pocket(pocketFd);
        ASSERT_TRUE(FirstContact(pocket)) << Err();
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
        if (status < 0)
            qevw->Signal(SIGKILL); // still serving: the pocket side's loop ends without it
        pc.join();
        EXPECT_EQ(status, 0) << Err();
        EXPECT_LT(took, EndAfterTermSeconds);
        // The name is the host's spelling of the packed one, whichever case it takes.
        const auto size = [&](const char* name) {
            struct stat st {};
            return ::stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_size : off_t{-1};
        };
        // Whole blocks only, every acknowledged one; the close's purge of the line may drop
        // the answer to the last block written, never a block.
        const off_t onDisk = std::max(size("BIG.DAT"), size("big.dat"));
        const auto acked = static_cast<off_t>(acknowledged.load() * kBlock);
        EXPECT_EQ(onDisk % static_cast<off_t>(kBlock), 0);
        EXPECT_GE(onDisk, acked);
        EXPECT_LE(onDisk, acked + static_cast<off_t>(kBlock));
    }
}

// The pocket computer may time the echo of Create and Open: a frame that comes whole still
// has its echo before the pause, with the line monitor's recorder (and its trace file) in
// between as always in the program.
TEST_F(ProgramTest, EchoOfAWholeCreateOrOpenFrameLeavesBeforeThePause) {
    std::ofstream(FDir + "/QevW.Ini") << Devices();
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket, {"--trace", FDir + "/trace.txt"});
    for (const std::uint8_t code : {std::uint8_t{0x20}, std::uint8_t{0x21}}) {
        SCOPED_TRACE(int{code});
        const std::uint8_t attributeOrMode = code == 0x20 ? 0x20 : 0x01;
        std::vector<std::uint8_t> frame{code, 1, 0, attributeOrMode};
        const std::string name = qevw::pocket::PackName("ECHO.TXT");
        frame.insert(frame.end(), name.begin(), name.end());
        pocket.TakeLog();
        pocket.Send(frame); // in one write: the program reads it all at once
        pocket.ReceiveByte();
        // The reply follows the 100 ms pause: an echo held back until then comes with it.
        const bool alone = pocket.Quiet(30ms);
        if (alone)
            pocket.ReceiveByte();
        EXPECT_TRUE(alone) << "the echo waited for the pause";
        EXPECT_EQ(pocket.TakeLog(), (std::vector<std::uint8_t>{code, code}));
        EXPECT_TRUE(pocket.Close(1).ok);
    }
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
    EXPECT_TRUE(Contains(ReadAll(FDir + "/trace.txt"), "ECHO")) << "the recorder was in the path";
}

// A pocket computer that stalls inside a Write block is abandoned a second after the last
// byte it sent, however the block's bytes came, on a serial line and on a network line
// alike; the next frame is served and nothing of the cut block reaches the file.
TEST_F(ProgramTest, WriteBlockCutShortIsAbandonedASecondAfterItsLastByte) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket://" : "pty");
        qevw::testsupport::TLoopbackPeer peer;
        std::ofstream(FDir + "/QevW.Ini")
            << "[Devices]\nCOM1=" << (socket ? peer.Url() : FPty.SlavePath) << "\n";
        auto qevw = Start(FDir);
        ASSERT_TRUE(socket ? peer.Accept(10s) : WaitFor([&] {
            return qevw->Holds(FPty.SlavePath);
        })) << Err();
        TPocketDriver pocket(socket ? peer.Fd() : FPty.Master);
        ASSERT_TRUE(FirstContact(pocket)) << Err();
        ASSERT_TRUE(pocket.Create(0, 0, 0x20, qevw::pocket::PackName("CUT.DAT")).ok);
        const auto timeOuts = [&] {
            const std::string out = Out();
            std::size_t count = 0;
            for (auto at = out.find("[ Time out ]"); at != std::string::npos;
                 at = out.find("[ Time out ]", at + 1))
                ++count;
            return count;
        };
        const std::size_t before = timeOuts();
        pocket.Send({0x24, 0});
        ASSERT_EQ(pocket.ReceiveByte(), 0x24);
        // 100 bytes announced; 40 with the count, 20 more 300 ms later, then nothing.
        pocket.Send(std::vector<std::uint8_t>(41, 100));
        std::this_thread::sleep_for(300ms); // the pocket computer's own pace
        pocket.Send(std::vector<std::uint8_t>(20, 7));
        const auto last = TClock::now();
        ASSERT_TRUE(WaitFor([&] { return timeOuts() > before; }, 5s, 1ms)) << Out();
        const double after = std::chrono::duration<double>(TClock::now() - last).count();
        EXPECT_GE(after, 0.9);
        EXPECT_LT(after, 1.6);
        pocket.TakeLog();
        EXPECT_TRUE(pocket.DiskFree(0).ok);
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(5s), 0) << Err();
        struct stat st {};
        EXPECT_EQ(::stat((FDir + "/CUT.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << "nothing of the cut block";
        ::unlink((FDir + "/CUT.DAT").c_str());
    }
}

// Every access byte of Open, through the real program: only its low two bits count. A slot
// that may write takes a Write that rewrites and extends the file, block by block; one that
// may read gives the file back; the others refuse with 0xFF and leave the file as it was.
TEST_F(ProgramTest, EveryAccessModeOfOpenReadsAndWritesAsItsLowBitsSay) {
    const std::uint8_t modes[] = {0x01, 0x02, 0x03, 0x81, 0x82, 0x83, 0x05, 0x06, 0x07, 0xFE};
    std::vector<std::uint8_t> old(300), data(400);
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<std::uint8_t>(i * 3);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 5 + 1);
    const auto name = [](std::uint8_t mode) {
        char text[16];
        std::snprintf(text, sizeof text, "M%02X.BIN", mode);
        return std::string(text);
    };
    for (const std::uint8_t mode : modes)
        std::ofstream(FDir + "/" + name(mode), std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()),
                   static_cast<std::streamsize>(old.size()));
    std::ofstream(FDir + "/QevW.Ini") << Devices();
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket);
    for (const std::uint8_t mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        const bool reads = (mode & 1) != 0;
        const bool writes = (mode & 2) != 0;
        const auto open = pocket.Open(3, 0, mode, qevw::pocket::PackName(name(mode)));
        if ((mode & 3) == 0) {
            EXPECT_EQ(open.reply, (std::vector<std::uint8_t>{0x21, 0xFF}));
            continue;
        }
        ASSERT_EQ(open.reply, (std::vector<std::uint8_t>{0x21, 0x21}));
        ASSERT_TRUE(pocket.Seek(3, 0, 100).ok);
        // 200 bytes over the old ones, 200 beyond the end: blocks of 239 and 161.
        const auto write = pocket.Write(3, data);
        const std::vector<std::uint8_t> written{0x24, 0x20, 0x20}, refused{0x24, 0xFF};
        EXPECT_EQ(write.reply, writes ? written : refused);
        std::vector<std::uint8_t> expected = old;
        if (writes) {
            expected.resize(500);
            std::copy(data.begin(), data.end(), expected.begin() + 100);
        }
        ASSERT_TRUE(pocket.Seek(3, 0, 0).ok);
        const auto read = pocket.Read(3, 1000);
        if (reads) {
            EXPECT_TRUE(read.ok);
            EXPECT_EQ(read.data, expected);
        } else {
            EXPECT_EQ(read.reply, (std::vector<std::uint8_t>{0x23, 0xFF}));
        }
        EXPECT_EQ(pocket.Close(3).reply, (std::vector<std::uint8_t>{0x22, 0x22}));
        const std::string onDisk = ReadAll(FDir + "/" + name(mode));
        EXPECT_EQ(std::vector<std::uint8_t>(onDisk.begin(), onDisk.end()), expected);
    }
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
}

// Names from the line: a listed name leads to one file though a twin with the same line
// bytes appears on the host, and a confined Initialize follows listed names, spelt the
// long way too.
TEST_F(ProgramTest, ListedNamesLeadToOneFileAndInitializeFollowsThemConfined) {
    const std::string a = FDir + "/a";
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((a + "/My Folder").c_str(), 0700), 0);
    std::ofstream(FDir + "/QevW.Ini")
        << Devices() << "[Qev on Win32]\nDir-A=" << a << "\n[Drives]\nConfine=1\n";
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket);
    // Made on the host after the last listing: the raw Shift-JIS twin of 日本.TXT.
    std::ofstream(a + "/\x93\xFA\x96\x7B.TXT") << "raw";
    const std::string name = "\x93\xFA\x96\x7B    TXT";
    ASSERT_EQ(pocket.Create(1, 0, 0x20, name).reply, (std::vector<std::uint8_t>{0x20, 0x20}));
    const std::vector<std::uint8_t> sent{'l', 'i', 'n', 'e'};
    EXPECT_TRUE(pocket.Write(1, sent).ok);
    EXPECT_EQ(pocket.Close(1).reply, (std::vector<std::uint8_t>{0x22, 0x22}));
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(pocket.Open(1, 0, 1, name).reply, (std::vector<std::uint8_t>{0x21, 0x21}));
        EXPECT_EQ(pocket.Read(1, 100).data, sent);
        EXPECT_EQ(pocket.Close(1).reply, (std::vector<std::uint8_t>{0x22, 0x22}));
    }
    EXPECT_EQ(ReadAll(a + "/日本.TXT"), "line");
    EXPECT_EQ(ReadAll(a + "/\x93\xFA\x96\x7B.TXT"), "raw");

    std::string longWay = a + "/";
    while (longWay.size() + 2 + 8 <= 126)
        longWay += "./";
    // Each Initialize ends with one line per drive: how many times A: was shown there.
    const auto shown = [&](const std::string& at) {
        const std::string text = Out(), line = " A|" + at + "\n";
        std::size_t n = 0;
        for (auto p = text.find(line); p != std::string::npos; p = text.find(line, p + 1))
            ++n;
        return n;
    };
    std::size_t inFolder = 0;
    for (const std::string& text :
         std::vector<std::string>{"MYFOLD~1", "..", longWay + "MYFOLD~1"}) {
        SCOPED_TRACE(text);
        const std::string at = text == ".." ? a : a + "/My Folder";
        const std::size_t before = shown(at);
        EXPECT_TRUE(pocket.Initialize(0, text).ok);
        EXPECT_TRUE(WaitFor([&] { return shown(at) == before + 1; })) << Out();
        inFolder += at != a ? 1u : 0u;
    }
    EXPECT_EQ(shown(a + "/My Folder"), inFolder);
    EXPECT_FALSE(Contains(Out(), "[ Unknown path ]")) << Out();
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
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
// appears; standard error names it each time it opens and each time it is lost, once, and
// standard output holds none of it.
TEST_F(ProgramTest, DeviceAbsentAtStartIsOpenedWhenItAppearsAndToldWhenLost) {
    const std::string link = FDir + "/adapter";
    std::ofstream(FDir + "/QevW.Ini") << "[Devices]\nCOM1=" << link << "\n";
    auto qevw = Start(FDir);
    const auto err = [&] { return ReadAll(FDir + "/err.txt"); };
    ASSERT_TRUE(WaitFor([&] { return Contains(err(), "ポート COM1 のデバイス " + link + " が"); }))
        << err();
    ASSERT_EQ(::symlink(FPty.SlavePath.c_str(), link.c_str()), 0); // plugged in
    ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << err();
    EXPECT_TRUE(WaitFor([&] { return Contains(err(), "COM1 (" + link + ") を開きました\n"); }));
    {
        TPocketDriver pocket(FPty.Master);
        EXPECT_TRUE(FirstContact(pocket));
    }
    TPtyPair second;
    ASSERT_TRUE(second.Ok());
    FPty.CloseMaster(); // unplugged
    EXPECT_TRUE(WaitFor([&] {
        return Contains(err(), "ポート COM1 のデバイス " + link + " が失われました");
    })) << err();
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(second.SlavePath.c_str(), link.c_str()), 0); // back
    EXPECT_TRUE(WaitFor([&] { return Contains(err(), "COM1 (" + link + ") を開き直しました\n"); }))
        << err();
    for (const char* told : {"COM1", "を開", "が失われました"})
        EXPECT_FALSE(Contains(Out(), told)) << told << "\n" << Out();
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
}

// How often text occurs in all.
std::size_t Count(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

termios TermiosOf(const TPtyPair& pty) {
    termios t{};
    ::tcgetattr(pty.Master, &t);
    return t;
}

// After its hang-up a bare /dev/pts/N is not opened again: the number goes to whichever
// terminal is opened next (someone's shell). Said once, with the way to follow a replacement.
TEST_F(ProgramTest, ALostBarePseudoTerminalIsNotReopenedAndThatIsSaidOnce) {
    const std::string path = FPty.SlavePath;
    TPocketDriver pocket(FPty.Master);
    auto qevw = StartServing(FDir, pocket, {"--port", path});
    FPty.CloseMaster(); // socat ended
    ASSERT_TRUE(WaitFor([&] { return Contains(Err(), "が失われました"); })) << Err();
    ASSERT_TRUE(WaitFor([&] { return !qevw->Holds(path); })) << "the dead pty is let go";
    TPtyPair next; // the next terminal someone opens, likely under the same number
    ASSERT_TRUE(next.Ok());
    const termios before = TermiosOf(next);
    const std::string said = "疑似端末 " + path +
                             " はなくなりました。代わりの疑似端末に付いていく"
                             "には、socat の link= のようなリンクを指定してください。";
    ASSERT_TRUE(WaitFor([&] { return Contains(Err(), said); })) << Err();
    EXPECT_FALSE(WaitFor([&] { return Count(Err(), said) > 1; }, 2500ms)) << Err();
    EXPECT_FALSE(qevw->Holds(next.SlavePath));
    EXPECT_TRUE(SameTermios(TermiosOf(next), before)) << "the next terminal was set raw";
    EXPECT_FALSE(Contains(Err(), "を開き直しました")) << Err();
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
}

// A link the user named is followed to the pty that replaces the lost one, but never to a
// terminal that is someone's session's: that one is left as it is and its owner named.
TEST_F(ProgramTest, ALinkIsFollowedToItsReplacementButNotToSomeonesTerminal) {
    TDeviceLink link; // socat's link=
    ASSERT_TRUE(link.Point(FPty.SlavePath));
    {
        TPocketDriver pocket(FPty.Master);
        auto qevw = StartServing(FDir, pocket, {"--port", link.Path()});
        FPty.CloseMaster();
        ASSERT_TRUE(WaitFor([&] { return Contains(Err(), "が失われました"); })) << Err();

        TPtyPair theirs;
        ASSERT_TRUE(theirs.Ok());
        TSessionTerminal shell(theirs.SlavePath);
        ASSERT_TRUE(shell.Ok());
        const termios before = TermiosOf(theirs);
        ASSERT_TRUE(link.Point(theirs.SlavePath));
        const std::string said = link.Path() + " は " + TSessionTerminal::kProgram + " (pid " +
                                 std::to_string(shell.Leader()) + ") のセッションの端末です。";
        ASSERT_TRUE(WaitFor([&] { return Contains(Err(), said); })) << Err();
        EXPECT_FALSE(WaitFor([&] { return Count(Err(), said) > 1; }, 2500ms)) << Err();
        EXPECT_FALSE(qevw->Holds(theirs.SlavePath));
        EXPECT_TRUE(SameTermios(TermiosOf(theirs), before)) << "the shell's terminal was set";

        TPtyPair replacement; // socat started again
        ASSERT_TRUE(replacement.Ok());
        termios raw{};
        ::tcgetattr(replacement.Master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(replacement.Master, TCSANOW, &raw);
        ASSERT_TRUE(link.Point(replacement.SlavePath));
        ASSERT_TRUE(WaitFor([&] { return Contains(Err(), "を開き直しました"); })) << Err();
        EXPECT_TRUE(qevw->Holds(replacement.SlavePath));
        TPocketDriver again(replacement.Master);
        EXPECT_TRUE(FirstContact(again)) << Err();
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(), 0) << Err();
    }
}

// Named at start, someone's terminal is refused too, with whose it is.
TEST_F(ProgramTest, SomeonesTerminalNamedAtStartIsRefusedAndLeftAsItIs) {
    TSessionTerminal shell(FPty.SlavePath);
    ASSERT_TRUE(shell.Ok());
    const termios before = TermiosOf(FPty);
    // Every open of the terminal by its name, from here on: not even a look inside is taken.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, FPty.SlavePath.c_str(), IN_OPEN), 0);
    auto qevw = Start(FDir, {"--port", FPty.SlavePath});
    const std::string whose =
        std::string(TSessionTerminal::kProgram) + " (pid " + std::to_string(shell.Leader()) + ")";
    ASSERT_TRUE(WaitFor([&] {
        return Contains(Err(), FPty.SlavePath + " は " + whose + " のセッションの端末です。");
    })) << Err();
    EXPECT_FALSE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); }, 1500ms));
    EXPECT_TRUE(SameTermios(TermiosOf(FPty), before)) << "the shell's terminal was set";
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    EXPECT_LT(::read(opens, event, sizeof event), 0) << "the terminal was opened";
    ::close(opens);
}

} // namespace

// A command the pocket computer sent while the network line was gone is stale once the line
// is back: the first command after the reopening is answered as if it came alone.
TEST_F(ProgramTest, CommandSentWhileTheNetworkLineWasGoneDoesNotSpoilTheFirstOneAfter) {
    TSer2net server(FPty.SlavePath, FDir);
    ASSERT_TRUE(server.Start()) << server.Log();
    auto qevw = Start(FDir, {"--port", server.Url()});
    ASSERT_TRUE(WaitFor([&] { return server.HoldsDevice(); })) << Err();
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << Err();
    const std::uint32_t free = pocket.DiskFree(0).bytes;
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return Contains(Err(), "が切れました"); })) << Err();
    pocket.Send({0x2F, 0x00}); // the pocket side tries again while the line is gone
    pocket.Send({0x2F});
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(WaitFor([&] { return Contains(Err(), "を開き直しました"); })) << Err();
    EXPECT_TRUE(pocket.Quiet(500ms)) << "the stale command was answered";
    pocket.TakeLog();
    try {
        const auto answer = pocket.DiskFree(0);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.bytes, free);
    } catch (const qevw::pocket::EPocketTimeOut&) {
        ADD_FAILURE() << "no answer: the stale byte took the new frame's code as its drive";
    }
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(), 0) << Err();
}

namespace {

// Drive B: inside A:'s tree, its directory renamed and replaced through A: by a link to a
// directory of A:'s that lies outside B:'s tree: B: reaches nothing there, confined by the
// settings or by a network line.
TEST_F(ProgramTest, ATreeReplacedByALinkLeadsTheDriveNowhere) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network line" : "Confine=1");
        const std::string t = FDir + (network ? "/tn" : "/tc");
        ASSERT_EQ(::mkdir(t.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((t + "/b").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((t + "/out").c_str(), 0700), 0);
        std::ofstream(t + "/out/SECRET.TXT") << "secret";
        ASSERT_EQ(::symlink("out", (t + "/.o").c_str()), 0);
        std::ofstream(FDir + "/QevW.Ini")
            << (network ? "" : Devices()) << "[Qev on Win32]\nDir-A=" << t << "\nDir-B=" << t
            << "/b\n"
            << (network ? "" : "[Drives]\nConfine=1\n");
        std::unique_ptr<TSer2net> server;
        std::unique_ptr<TChild> qevw;
        TPocketDriver pocket(FPty.Master);
        if (network) {
            server = std::make_unique<TSer2net>(FPty.SlavePath, FDir);
            ASSERT_TRUE(server->Start()) << server->Log();
            qevw = Start(FDir, {"--port", server->Url()});
            ASSERT_TRUE(WaitFor([&] { return server->HoldsDevice(); })) << Err();
            ASSERT_TRUE(FirstContact(pocket)) << Err();
        } else {
            qevw = StartServing(FDir, pocket);
        }
        EXPECT_TRUE(pocket.Rename(0, "b          ", "b0         ").ok);
        EXPECT_TRUE(pocket.Rename(0, ".o         ", "b          ").ok);
        EXPECT_EQ(pocket.Open(1, 1, 1, "SECRET  TXT").reply,
                  (std::vector<std::uint8_t>{0x21, 0xFF}));
        EXPECT_EQ(pocket.Create(2, 1, 0x20, "NEW     TXT").reply,
                  (std::vector<std::uint8_t>{0x20, 0xFF}));
        EXPECT_TRUE(WaitFor([&] {
            return Contains(Out(), " [ Directory gone ] B: '" + t + "/b'");
        })) << Out();
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(), 0) << Err();
        struct stat st {};
        EXPECT_NE(::lstat((t + "/out/NEW.TXT").c_str(), &st), 0);
    }
}

} // namespace
