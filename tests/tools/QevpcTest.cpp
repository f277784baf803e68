// The real qevpc against the real qevw: qevw on the slave of one pseudo-terminal pair,
// qevpc on the slave of another, and this test copying bytes between the two masters as
// a null-modem cable would.
#include "line/Termios2.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ser2net.h"
#include "tools/PocketLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qevw::pocket::TPseudoTerminal;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::WaitFor;

// Opens a pty slave raw and keeps it open, so the master never sees a hang-up between the
// programs that use it and no echo turns bytes around before a program has set it up.
int HoldRaw(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The cable: every byte from one master goes to the other.
class TRelay {
public:
    TRelay() : FHeldA(HoldRaw(A.SlavePath())), FHeldB(HoldRaw(B.SlavePath())) {
        if (FHeldA < 0 || FHeldB < 0 || ::pipe2(FStop, O_CLOEXEC) != 0)
            throw std::runtime_error("relay set-up");
        FThread = std::thread([this] { Copy(); });
    }
    ~TRelay() {
        const char stop = 0;
        (void)!::write(FStop[1], &stop, 1);
        FThread.join();
        for (int fd : {FHeldA, FHeldB, FStop[0], FStop[1]})
            ::close(fd);
    }
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;

    TPseudoTerminal A;                 // qevw's end
    TPseudoTerminal B;                 // qevpc's end
    std::atomic<std::size_t> FromA{0}; // bytes that went out on qevw's line

private:
    void Copy() {
        for (;;) {
            pollfd p[3] = {{A.Master(), POLLIN, 0}, {B.Master(), POLLIN, 0}, {FStop[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0)
                continue;
            if (p[2].revents)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                std::uint8_t buf[4096];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                const int to = i == 0 ? B.Master() : A.Master();
                if (i == 0 && n > 0)
                    FromA += static_cast<std::size_t>(n);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        }
    }

    int FHeldA;
    int FHeldB;
    int FStop[2] = {-1, -1};
    std::thread FThread;
};

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class QevpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qevw-qevpc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Dir = fs::canonical(tmpl);
        for (const char* d : {"a", "b", "c", "a/SUB", "local"})
            fs::create_directory(Dir / d);
        std::ofstream(Dir / "a/SUB/INNER.TXT") << "inner";
        std::ofstream(Dir / "QevW.Ini")
            << "[Qev on Win32]\nDir-A=" << (Dir / "a").string()
            << "\nDir-B=" << (Dir / "b").string() << "\nDir-C=" << (Dir / "c").string()
            << "\n[Devices]\nCOM1=" << Relay.A.SlavePath() << "\n";
    }
    void TearDown() override {
        if (Qevw) {
            Qevw->Signal(SIGTERM);
            EXPECT_EQ(Qevw->Wait(10s), 0) << ReadAll(Dir / "qevw.err");
            Qevw.reset();
        }
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    void StartQevw() {
        StartQevwOnly();
        ASSERT_TRUE(WaitFor([&] { return Qevw->Holds(Relay.A.SlavePath()); }))
            << ReadAll(Dir / "qevw.err");
    }
    void StartQevwOnly() {
        Qevw = std::make_unique<TChild>(
            std::vector<std::string>{QEVW_PATH},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}, Dir.string(),
            TChildIo::Files((Dir / "qevw.out").string(), (Dir / "qevw.err").string()));
        ASSERT_GT(Qevw->Pid(), 0);
    }
    // qevpc in the local directory, on the relay's far end unless told another device.
    TRun Qevpc(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
        args.insert(args.begin(), QEVPC_PATH);
        TRun run;
        {
            TChild qevpc(
                args, {}, (Dir / "local").string(),
                TChildIo::Files((Dir / "qevpc.out").string(), (Dir / "qevpc.err").string()));
            run.status = qevpc.Wait(limit); // killed when it has not ended by then
        }
        run.out = ReadAll(Dir / "qevpc.out");
        run.err = ReadAll(Dir / "qevpc.err");
        return run;
    }
    std::string B() const { return Relay.B.SlavePath(); }

    TRelay Relay;
    fs::path Dir;
    std::unique_ptr<TChild> Qevw;
};

TEST_F(QevpcTest, EveryCommandAgainstTheRealProgram) {
    StartQevw();
    // qevw may still be setting up the line it has just opened; the first frame may be lost.
    TRun first;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (first = Qevpc({"-t", "1", B(), "df"})).status == 0;
        },
        30s))
        << first.err << ReadAll(Dir / "qevw.err");
    EXPECT_NE(first.out.find("A: "), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" bytes free"), std::string::npos) << first.out;

    std::string data(100 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    std::ofstream(Dir / "local/big.bin", std::ios::binary) << data;

    TRun put = Qevpc({"-b", "115200", "-p", B(), "put", "big.bin", "A:BIG.BIN"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.out, "big.bin -> A:BIG.BIN: 102400 bytes\n");
    EXPECT_NE(put.err.find("100%  102400/102400 bytes"), std::string::npos) << put.err;
    EXPECT_EQ(ReadAll(Dir / "a/BIG.BIN"), data);

    TRun ls = Qevpc({B(), "ls"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    const auto lines = Split(ls.out);
    ASSERT_EQ(lines.size(), 5u) << ls.out;
    EXPECT_EQ(lines[0].substr(0, 19), ".             d----");
    EXPECT_EQ(lines[2].substr(0, 30), "BIG.BIN       ----a     102400") << ls.out;
    EXPECT_EQ(lines[3].substr(0, 30), "SUB           d----      <DIR>") << ls.out;
    EXPECT_EQ(lines[4], "4 entries");
    EXPECT_EQ(ls.err, "") << "no progress bar on a pipe";

    TRun get = Qevpc({"-q", "-b", "115200", B(), "get", "A:BIG.BIN", "copy.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(ReadAll(Dir / "local/copy.bin"), data);

    ASSERT_EQ(Qevpc({B(), "mv", "A:BIG.BIN", "MOVED.BIN"}).status, 0);
    EXPECT_FALSE(fs::exists(Dir / "a/BIG.BIN"));
    EXPECT_EQ(ReadAll(Dir / "a/MOVED.BIN"), data);
    TRun stat = Qevpc({B(), "stat", "a:MOVED.BIN"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_NE(stat.out.find("  size         102400 bytes\n"), std::string::npos) << stat.out;
    EXPECT_NE(stat.out.find("  open length  102400 bytes\n"), std::string::npos) << stat.out;
    ASSERT_EQ(Qevpc({B(), "rm", "A:MOVED.BIN"}).status, 0);
    EXPECT_FALSE(fs::exists(Dir / "a/MOVED.BIN"));

    TRun refused = Qevpc({B(), "rm", "A:MISSING.TXT"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused by host: Delete A:MISSING.TXT"), std::string::npos)
        << refused.err;

    ASSERT_EQ(Qevpc({B(), "cd", "A:SUB"}).status, 0);
    TRun inner = Qevpc({"-q", B(), "ls", "A:*.TXT"});
    ASSERT_EQ(inner.status, 0) << inner.err;
    EXPECT_EQ(inner.out.substr(0, 30), "INNER.TXT     ----a          5") << inner.out;
    TRun back = Qevpc({B(), "get", "INNER.TXT"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ReadAll(Dir / "local/INNER.TXT"), "inner");

    TRun usage = Qevpc({B(), "put", "big.bin", "B:TOOLONGNAME.BIN"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("does not fit 8+3"), std::string::npos) << usage.err;
    EXPECT_TRUE(fs::is_empty(Dir / "b"));
    // The line is still in step after all of it.
    EXPECT_EQ(Qevpc({B(), "df", "C:"}).status, 0);
}

// A put never empties a host file the pocket computer cannot see: one past the 256 listed,
// one written after qevw last looked.
TEST_F(QevpcTest, PutOntoAnUnlistedExistingNameLeavesTheHostFile) {
    char name[16];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        std::ofstream(Dir / "b" / name) << "host " << i;
    }
    std::ofstream(Dir / "local/new.txt") << "from the pocket computer";
    StartQevw();
    TRun first;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (first = Qevpc({"-t", "1", B(), "ls", "B:F299.TXT"})).status == 0;
        },
        30s))
        << first.err << ReadAll(Dir / "qevw.err");
    EXPECT_EQ(first.out, "0 entries\n"); // past the 256 listed
    std::ofstream(Dir / "b/LATE.TXT") << "written after the rescan";
    struct TRow {
        const char* target;
        const char* host;
        const char* kept;
    };
    for (const TRow& row : {TRow{"B:F299.TXT", "F299.TXT", "host 299"},
                            TRow{"B:LATE.TXT", "LATE.TXT", "written after the rescan"}}) {
        SCOPED_TRACE(row.target);
        const TRun put = Qevpc({B(), "put", "new.txt", row.target});
        EXPECT_EQ(put.status, 1) << put.out << put.err;
        EXPECT_NE(put.err.find(std::string("refused by host: Create ") + row.target),
                  std::string::npos)
            << put.err;
        EXPECT_EQ(ReadAll(Dir / "b" / row.host), row.kept);
    }
    EXPECT_NE(ReadAll(Dir / "qevw.out")
                  .find("\n ＜注意＞ '" + (Dir / "b/F299.TXT").string() +
                        "'\n　ポケコン側からは見えませんが、実際には存在しています。\n"),
              std::string::npos)
        << ReadAll(Dir / "qevw.out");
}

// A drive in the start-up directory does not show the settings file or the trace, nor
// reach them by a link: the pocket computer cannot rewrite what the next start reads.
TEST_F(QevpcTest, TheSettingsAndTraceFilesAreNotThereForThePocketComputer) {
    std::ofstream(Dir / "QevW.Ini")
        << "[Qev on Win32]\nDir-C=" << Dir.string() << "\n[Devices]\nCOM1=" << Relay.A.SlavePath()
        << "\n[Monitor]\nTraceFile=" << (Dir / "line.trace").string() << "\n";
    fs::create_symlink("QevW.Ini", Dir / "LINK.INI");
    fs::create_symlink("line.trace", Dir / "TRACE.TXT");
    std::ofstream(Dir / "local/evil.ini") << "[Qev on Win32]\nDir-A=/\n";
    StartQevw();
    const std::string settings = ReadAll(Dir / "QevW.Ini");
    TRun ls;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (ls = Qevpc({"-t", "1", B(), "ls", "C:"})).status == 0;
        },
        30s))
        << ls.err << ReadAll(Dir / "qevw.err");
    for (const char* hidden : {"QevW", "LINK", "TRACE", "line"})
        EXPECT_EQ(ls.out.find(hidden), std::string::npos) << hidden << "\n" << ls.out;
    EXPECT_NE(ls.out.find("local"), std::string::npos) << ls.out;
    struct TRow {
        std::vector<std::string> args;
    };
    for (const TRow& row :
         {TRow{{"get", "C:QevW.Ini", "got.ini"}}, TRow{{"get", "C:LINK.INI", "got.ini"}},
          TRow{{"get", "C:TRACE.TXT", "got.txt"}}, TRow{{"rm", "C:QevW.Ini"}},
          TRow{{"rm", "C:LINK.INI"}}, TRow{{"put", "evil.ini", "C:QevW.Ini"}},
          TRow{{"mv", "C:LINK.INI", "OTHER.INI"}}}) {
        std::vector<std::string> args = {B()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const TRun run = Qevpc(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
    }
    EXPECT_EQ(ReadAll(Dir / "QevW.Ini"), settings);
    EXPECT_TRUE(fs::is_symlink(Dir / "LINK.INI"));
    EXPECT_FALSE(fs::exists(Dir / "local/got.ini"));
    EXPECT_FALSE(fs::exists(Dir / "local/got.txt"));
}

// With Confine, a link in the drive that leads out of its tree leads nowhere, for every
// command: nothing outside is read, made or changed.
TEST_F(QevpcTest, ConfinedLinksOutOfTheTreeReachNothing) {
    std::ofstream(Dir / "QevW.Ini", std::ios::app) << "[Drives]\nConfine=1\n";
    fs::create_directory(Dir / "outside");
    std::ofstream(Dir / "outside/secret.txt") << "secret";
    fs::create_symlink("../outside/secret.txt", Dir / "a/LIVE.TXT");
    fs::create_symlink("../outside/made.txt", Dir / "a/DANGLE.TXT");
    fs::create_symlink(Dir / "outside", Dir / "a/OUT");
    std::ofstream(Dir / "local/new.txt") << "new";
    StartQevw();
    TRun ls;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (ls = Qevpc({"-t", "1", B(), "ls", "A:"})).status == 0;
        },
        30s))
        << ls.err << ReadAll(Dir / "qevw.err");
    EXPECT_EQ(ls.out.find("LIVE"), std::string::npos) << ls.out; // a dangling link is no file
    EXPECT_EQ(ls.out.find("OUT"), std::string::npos) << ls.out;
    struct TRow {
        std::vector<std::string> args;
    };
    for (const TRow& row :
         {TRow{{"get", "A:LIVE.TXT", "got.txt"}}, TRow{{"put", "new.txt", "A:DANGLE.TXT"}},
          TRow{{"put", "new.txt", "A:LIVE.TXT"}}, TRow{{"stat", "A:LIVE.TXT"}}}) {
        std::vector<std::string> args = {B()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        EXPECT_EQ(Qevpc(args).status, 1);
    }
    // Past qevpc's own look at the listing: qevw refuses, and the drive stays.
    EXPECT_EQ(Qevpc({B(), "cd", "A:./OUT"}).status, 0);
    EXPECT_NE(
        ReadAll(Dir / "qevw.out").find(" [ Unknown path ] './OUT'\n A|" + (Dir / "a").string()),
        std::string::npos)
        << ReadAll(Dir / "qevw.out");
    EXPECT_FALSE(fs::exists(Dir / "outside/made.txt"));
    EXPECT_EQ(ReadAll(Dir / "outside/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(Dir / "local/got.txt"));
}

// qevpc on qevw's own port (as root it gets past TIOCEXCL): the lock turns it away before
// anything is sent, and the message names qevw.
TEST_F(QevpcTest, ADeviceQevwHoldsIsRefusedNamingIt) {
    StartQevw();
    ASSERT_TRUE(WaitFor(
        [&] {
            return Qevpc({"-t", "1", B(), "df"}).status == 0;
        },
        30s))
        << ReadAll(Dir / "qevw.err");
    const std::size_t before = Relay.FromA;
    TRun busy = Qevpc({"-t", "1", Relay.A.SlavePath(), "df"});
    EXPECT_EQ(busy.status, 4);
    EXPECT_EQ(busy.err, "qevpc: line error: " + Relay.A.SlavePath() + " is in use by qevw (pid " +
                            std::to_string(Qevw->Pid()) + ")\n");
    EXPECT_EQ(Relay.FromA, before) << "nothing went out on qevw's line";
    EXPECT_EQ(Qevpc({"-t", "1", B(), "df"}).status, 0) << "qevw still serves";
}

// qevw's side runs its defaults; a pseudo-terminal carries any framing, so what is checked
// is that the options are taken and the speed is set exactly.
TEST_F(QevpcTest, AnySpeedDataBitsAndParity) {
    StartQevw();
    TRun run;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (run = Qevpc({"-t", "1", "-b", "12345", "-d", "7", "-P", "even", B(), "df"}))
                       .status == 0;
        },
        30s))
        << run.err;
    std::uint32_t rate = 0;
    ASSERT_EQ(line::GetExactSpeed(Relay.B.Master(), rate), 0);
    EXPECT_EQ(rate, 12345u);
}

// Host names that 8+3 cannot carry, reached through their aliases from start to end.
TEST_F(QevpcTest, AliasesListGetPutAndRemove) {
    auto bytes = [](std::size_t n, unsigned seed) {
        std::string data(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<char>((i * 7 + seed + i / 253) & 0xFF);
        return data;
    };
    const std::string document = bytes(5000, 1);
    const std::string longName = bytes(3000, 2);
    const std::string local = bytes(7000, 3);
    std::ofstream(Dir / "a/My Document.txt", std::ios::binary) << document;
    std::ofstream(Dir / "a/verylongfilename.text", std::ios::binary) << longName;
    std::ofstream(Dir / "a/README.TXT") << "fits";
    std::ofstream(Dir / "local/new.bin", std::ios::binary) << local;
    StartQevw();
    TRun first;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (first = Qevpc({"-t", "1", B(), "ls", "A:"})).status == 0;
        },
        30s))
        << first.err << ReadAll(Dir / "qevw.err");
    const auto lines = Split(first.out);
    ASSERT_EQ(lines.size(), 7u) << first.out;
    EXPECT_EQ(lines[2].substr(0, 30), "MYDOCU~1.TXT  ----a       5000") << first.out;
    EXPECT_EQ(lines[3].substr(0, 30), "README.TXT    ----a          4") << first.out;
    EXPECT_EQ(lines[4].substr(0, 30), "SUB           d----      <DIR>") << first.out;
    EXPECT_EQ(lines[5].substr(0, 30), "VERYLO~1.TEX  ----a       3000") << first.out;
    EXPECT_NE(ReadAll(Dir / "qevw.out")
                  .find(" [ Aliases ] A: 2\n A|MYDOCU~1.TXT|My Document.txt\n"
                        " A|VERYLO~1.TEX|verylongfilename.text\n"),
              std::string::npos)
        << ReadAll(Dir / "qevw.out");

    TRun get = Qevpc({"-q", "-b", "115200", B(), "get", "A:MYDOCU~1.TXT", "doc.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadAll(Dir / "local/doc.bin"), document);

    // Over an alias: the file behind it is listed, so the put is refused and nothing changes.
    TRun over = Qevpc({B(), "put", "new.bin", "A:VERYLO~1.TEX"});
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("the name exists there; rm it first"), std::string::npos) << over.err;
    EXPECT_EQ(ReadAll(Dir / "a/verylongfilename.text"), longName);
    EXPECT_FALSE(fs::exists(Dir / "a/VERYLO~1.TEX"));

    ASSERT_EQ(Qevpc({B(), "rm", "A:VERYLO~1.TEX"}).status, 0);
    EXPECT_FALSE(fs::exists(Dir / "a/verylongfilename.text"));
    EXPECT_EQ(ReadAll(Dir / "a/My Document.txt"), document);

    // The alias is free now: a put under it makes a file of that very name.
    TRun put = Qevpc({"-q", "-b", "115200", B(), "put", "new.bin", "A:VERYLO~1.TEX"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(ReadAll(Dir / "a/VERYLO~1.TEX"), local);
    TRun back = Qevpc({"-q", B(), "get", "A:VERYLO~1.TEX", "back.bin"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ReadAll(Dir / "local/back.bin"), local);

    ASSERT_EQ(Qevpc({B(), "rm", "A:MYDOCU~1.TXT"}).status, 0);
    EXPECT_FALSE(fs::exists(Dir / "a/My Document.txt"));
    EXPECT_EQ(ReadAll(Dir / "a/README.TXT"), "fits");
    TRun after = Qevpc({"-q", B(), "ls", "A:"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out.find("MYDOCU"), std::string::npos) << after.out;
    EXPECT_NE(ReadAll(Dir / "qevw.out").find(" [ Aliases ] A: 0\n"), std::string::npos);
}

// A Japanese name both ways (UTF-8 on the host), a folder entered by its alias, and a put
// refused on a drive lent read-only.
TEST_F(QevpcTest, JapaneseNamesAliasedFoldersAndAReadOnlyDrive) {
    std::ofstream(Dir / "QevW.Ini", std::ios::app) << "[Drives]\nReadOnly=c\n";
    fs::create_directory(Dir / "a/My Folder");
    std::ofstream(Dir / "a/My Folder/中身.TXT") << "inside";
    std::ofstream(Dir / "c/KEEP.TXT") << "keep";
    const std::string data(3000, 'j');
    std::ofstream(Dir / "local/テスト.TXT", std::ios::binary) << data;
    StartQevw();
    TRun put;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (put = Qevpc({"-t", "1", "-q", B(), "put", "テスト.TXT", "A:テスト.TXT"}))
                       .status == 0;
        },
        30s))
        << put.err << ReadAll(Dir / "qevw.err");
    EXPECT_EQ(ReadAll(Dir / "a/テスト.TXT"), data) << "the host name is UTF-8";
    TRun ls = Qevpc({B(), "ls", "A:"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("\nテスト.TXT    ----a       3000  "), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("\nMYFOLD~1      d----      <DIR>  "), std::string::npos) << ls.out;
    fs::remove(Dir / "local/テスト.TXT");
    TRun get = Qevpc({"-q", B(), "get", "A:テスト.TXT"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadAll(Dir / "local/テスト.TXT"), data);

    ASSERT_EQ(Qevpc({B(), "cd", "A:MYFOLD~1"}).status, 0);
    EXPECT_NE(ReadAll(Dir / "qevw.out").find(" A|" + (Dir / "a/My Folder").string() + "\n"),
              std::string::npos)
        << ReadAll(Dir / "qevw.out");
    TRun inside = Qevpc({"-q", B(), "get", "A:中身.TXT", "inside.txt"});
    ASSERT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(ReadAll(Dir / "local/inside.txt"), "inside");

    TRun refused = Qevpc({B(), "put", "inside.txt", "C:NEW.TXT"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("refused by host: Create C:NEW.TXT"), std::string::npos)
        << refused.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Dir / "c"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(ReadAll(Dir / "c/KEEP.TXT"), "keep");
    EXPECT_NE(ReadAll(Dir / "qevw.out").find(" [ Read-only ] C: Create refused: '"),
              std::string::npos)
        << ReadAll(Dir / "qevw.out");
    EXPECT_EQ(Qevpc({B(), "rm", "C:KEEP.TXT"}).status, 1);
    EXPECT_EQ(ReadAll(Dir / "c/KEEP.TXT"), "keep");
}

// Codepage=0: names byte for byte, as before there was a code page.
TEST_F(QevpcTest, CodepageZeroListsHostBytes) {
    std::ofstream(Dir / "QevW.Ini", std::ios::app) << "[Names]\nCodepage=0\n";
    std::ofstream(Dir / "a/日本語.TXT") << "nine bytes of stem";
    std::ofstream(Dir / "a/日本.TXT") << "six";
    StartQevw();
    TRun ls;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (ls = Qevpc({"-t", "1", "-c", "0", B(), "ls", "A:"})).status == 0;
        },
        30s))
        << ls.err << ReadAll(Dir / "qevw.err");
    EXPECT_NE(ls.out.find("\n_~1.TXT       ----a         18  "), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("\n日本.TXT"), std::string::npos) << ls.out;
    EXPECT_NE(ReadAll(Dir / "qevw.out").find(" A|_~1.TXT|日本語.TXT\n"), std::string::npos)
        << ReadAll(Dir / "qevw.out");
}

// A host name with a character code page 932 lacks: with aliases an alias, reached from
// end to end; with Aliases=0 its UTF-8 bytes as ever (read as Shift-JIS: cafﾃｩ).
TEST_F(QevpcTest, ANameOfACharacterTheCodePageLacksTakesAnAlias) {
    std::ofstream(Dir / "a/café.txt") << "au lait";
    for (const bool aliases : {true, false}) {
        SCOPED_TRACE(aliases ? "Aliases=1" : "Aliases=0");
        if (!aliases) {
            Qevw->Signal(SIGTERM);
            ASSERT_EQ(Qevw->Wait(10s), 0) << ReadAll(Dir / "qevw.err");
            // The close wrote the settings back: the switch goes in as a file of its own.
            std::ofstream(Dir / "QevW.Ini")
                << "[Qev on Win32]\nDir-A=" << (Dir / "a").string()
                << "\n[Devices]\nCOM1=" << Relay.A.SlavePath() << "\n[Names]\nAliases=0\n";
        }
        StartQevw();
        TRun ls;
        ASSERT_TRUE(WaitFor(
            [&] {
                return (ls = Qevpc({"-t", "1", "-q", B(), "ls", "A:"})).status == 0;
            },
            30s))
            << ls.err << ReadAll(Dir / "qevw.err");
        EXPECT_NE(ls.out.find(aliases ? "\nCAF~1.TXT     ----a          7  "
                                      : "\ncafﾃｩ.txt     ----a          7  "),
                  std::string::npos)
            << ls.out;
        const TRun get = Qevpc({"-q", B(), "get", aliases ? "A:CAF~1.TXT" : "A:café.txt", "got"});
        ASSERT_EQ(get.status, 0) << get.err;
        EXPECT_EQ(ReadAll(Dir / "local/got"), "au lait");
        fs::remove(Dir / "local/got");
        if (aliases) {
            const TRun typed = Qevpc({B(), "get", "A:café.txt"});
            EXPECT_EQ(typed.status, 1);
            EXPECT_NE(typed.err.find("a name with a character code page 932 lacks is listed "
                                     "under an alias, such as CAF~1.TXT (qevpc ls)"),
                      std::string::npos)
                << typed.err;
        }
        EXPECT_EQ(ReadAll(Dir / "qevw.out").find(" A|CAF~1.TXT|café.txt\n") != std::string::npos,
                  aliases)
            << ReadAll(Dir / "qevw.out");
    }
}

TEST_F(QevpcTest, MissingDeviceSilentLineAndBadArguments) {
    TRun missing = Qevpc({Dir.string() + "/no-such-tty", "df"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

    // Nobody on the far end: nothing answers.
    const auto start = std::chrono::steady_clock::now();
    TRun silent = Qevpc({"-t", "1", B(), "ls"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.status, 3);
    EXPECT_EQ(silent.err, "qevpc: no answer from host (is qevw running and the port right?)\n");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s); // ten times the wait: a hang, not a busy machine

    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"frob"}, "unknown command 'frob'"},
        {{"get"}, "wrong number of arguments for get"},
        {{"mv", "A:X", "B:Y"}, "mv stays on one drive"},
        {{"rm", "D:X"}, "no drive D:"},
        {{"cd", "A:MY DIR"}, "no blanks"},
        {{"-b", "fast", "df"}, "-b takes a baud rate"},
        {{"-t", "0", "df"}, "-t takes seconds"},
        {{"-d", "9", "df"}, "-d takes data bits, 5 to 8"},
        {{"-d", "7x", "df"}, "-d takes data bits, 5 to 8"},
        {{"-P", "ODD", "df"}, "-P takes none, odd, even, mark or space"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        // Options go before the device; the device before the command.
        const auto at = args[0][0] == '-' ? args.begin() + 2 : args.begin();
        args.insert(at, B());
        SCOPED_TRACE(row.message);
        TRun run = Qevpc(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
    TRun help = Qevpc({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("4  line or device error"), std::string::npos);
    TRun version = Qevpc({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qevpc ") + QEVW_VERSION + "\n");
}

// qevw stops answering in the middle of a get: the time-out says how far it got.
TEST_F(QevpcTest, AHostThatStopsMidTransferIsToldWithTheBytesMoved) {
    std::ofstream(Dir / "a/BIG.BIN", std::ios::binary) << std::string(4 << 20, 'x');
    StartQevw();
    ASSERT_TRUE(WaitFor(
        [&] {
            return Qevpc({"-t", "1", B(), "df"}).status == 0;
        },
        30s))
        << ReadAll(Dir / "qevw.err");
    const std::size_t before = Relay.FromA;
    TChild get({QEVPC_PATH, "-t", "1", "-b", "115200", B(), "get", "A:BIG.BIN", "big.bin"}, {},
               (Dir / "local").string(),
               TChildIo::Files((Dir / "qevpc.out").string(), (Dir / "qevpc.err").string()));
    ASSERT_TRUE(WaitFor([&] { return Relay.FromA > before + 100000; }, 30s));
    Qevw->Signal(SIGSTOP);
    const int status = get.Wait(30s);
    Qevw->Signal(SIGCONT);
    EXPECT_EQ(status, 3);
    const std::string err = ReadAll(Dir / "qevpc.err");
    EXPECT_EQ(err.rfind("qevpc: no answer from host: qevw stopped answering after ", 0), 0u) << err;
    EXPECT_NE(err.find(" bytes of A:BIG.BIN (of 4194304) (is it still running, and the line "
                       "still there?)\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(Dir / "local/big.bin"));
}

} // namespace

// qevw on rfc2217:// to a real ser2net on loopback, whose serial side is the relay's first pty:
// the whole file service through the server, and a restart of the server survived.
class QevpcSer2netTest : public QevpcTest {
protected:
    void SetUp() override {
        QevpcTest::SetUp();
        Server = std::make_unique<qevw::testsupport::TSer2net>(Relay.A.SlavePath(), Dir.string());
        ASSERT_TRUE(Server->Start())
            << "ser2net (package ser2net) did not start: " << Server->Log();
        std::string ini = ReadAll(Dir / "QevW.Ini");
        const std::string pty = "COM1=" + Relay.A.SlavePath();
        ini.replace(ini.find(pty), pty.size(), "COM1=" + Server->Url());
        std::ofstream(Dir / "QevW.Ini") << ini;
    }
    void TearDown() override {
        QevpcTest::TearDown();
        Server.reset();
    }
    // Once qevw is connected (ser2net opens its side for a client only), a df until one is
    // answered: a frame that arrives while qevw is still setting the line up is dropped with
    // the line's input. Each try leaves qevw ample time, so no late answer is left behind.
    TRun FirstAnswer() {
        TRun first;
        if (!WaitFor([&] { return Server->HoldsDevice(); }))
            return first;
        WaitFor([&] { return (first = Qevpc({"-t", "5", B(), "df"})).status == 0; }, 60s);
        return first;
    }

    std::unique_ptr<qevw::testsupport::TSer2net> Server;
};

TEST_F(QevpcSer2netTest, WholeFileServiceThroughTheServerAndARestartSurvived) {
    StartQevwOnly();
    TRun first = FirstAnswer();
    ASSERT_EQ(first.status, 0) << first.err << ReadAll(Dir / "qevw.err");

    std::string data(64 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 167 + i / 256) & 0xFF); // 0xFF bytes among them
    std::ofstream(Dir / "local/net.bin", std::ios::binary) << data;
    TRun put = Qevpc({"-q", B(), "put", "net.bin", "B:NET.BIN"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(ReadAll(Dir / "b/NET.BIN"), data);
    TRun get = Qevpc({"-q", B(), "get", "B:NET.BIN", "back.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadAll(Dir / "local/back.bin"), data);
    TRun ls = Qevpc({B(), "ls", "B:"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("NET.BIN       ----a      65536"), std::string::npos) << ls.out;

    // The server goes away mid-session and comes back on the same port.
    Server->Stop();
    ASSERT_TRUE(Server->Start()) << Server->Log();
    TRun again = FirstAnswer();
    ASSERT_EQ(again.status, 0) << again.err << ReadAll(Dir / "qevw.err");
    TRun after = Qevpc({"-q", B(), "get", "B:NET.BIN", "again.bin"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(ReadAll(Dir / "local/again.bin"), data);
    // The loss was reported once (a lost line's I/O error), not once per attempt to reconnect.
    const std::string err = ReadAll(Dir / "qevw.err");
    std::size_t reports = 0;
    for (const std::string& line : Split(err))
        reports += line.find("ErrorCode = 1024") != std::string::npos ? 1u : 0u;
    EXPECT_EQ(reports, 1u) << err;
}

// qevpc takes the same forms: qevw on a pty, qevpc on rfc2217:// to a ser2net that serves the
// relay's other pty, and on socket:// to a peer that is not there.
TEST_F(QevpcTest, QevpcOnANetworkLine) {
    StartQevw();
    qevw::testsupport::TSer2net server(B(), Dir.string());
    ASSERT_TRUE(server.Start()) << server.Log();
    TRun df;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (df = Qevpc({"-t", "2", server.Url(), "df"})).status == 0;
        },
        30s))
        << df.err << ReadAll(Dir / "qevw.err");
    EXPECT_NE(df.out.find("A: "), std::string::npos) << df.out;
    std::ofstream(Dir / "local/n.txt") << "over the network";
    TRun put = Qevpc({"-q", server.Url(), "put", "n.txt", "C:N.TXT"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(ReadAll(Dir / "c/N.TXT"), "over the network");

    const int nobody = qevw::testsupport::FreeLoopbackPort();
    TRun refused = Qevpc({"socket://127.0.0.1:" + std::to_string(nobody), "df"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.err.find("Connection refused"), std::string::npos) << refused.err;
}
