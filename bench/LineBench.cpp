// Whole-program figures: the real qevw on a pseudo-terminal, played by the pocket driver,
// beside lrzsz's ZMODEM (sz/rz) over a pty pair of its own, and through a real ser2net on
// loopback beside its own pass-through floor. A pty does not pace data, so
// the figures are the host's own cost, not a line's.
//
// Usage: linebench <path of qevw> [idle seconds, default 30] [rounds, default 3]
// Prints one tab-separated row per figure on standard output (figure, measured, goal,
// verdict); progress goes to standard error.
#include "bench/NetPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ser2net.h"
#include "tools/PocketDriver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qevw::pocket::TBytes;
using qevw::pocket::TPocketDriver;
using Clock = std::chrono::steady_clock;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;

constexpr std::uint32_t Payload = 4u << 20;
constexpr std::uint32_t MonitorPayload = 1u << 20;
// Through ser2net every block waits for ser2net's gathering of the serial side's bytes (its
// chardelay), so the figures there come from a smaller transfer.
constexpr std::uint32_t NetPayload = 64u << 10;
constexpr double LineRate = 460800.0 / 10; // payload bytes per second of a 460800 bit/s line
constexpr double RateGoal = 100 * LineRate;
constexpr double TurnaroundGoalUs = 50;
constexpr int DirEntries = 10000;
constexpr int CloseRounds = 11;
constexpr std::size_t WriteBlock = 239; // the largest block the host takes

struct TRow {
    std::string figure, measured, goal, verdict;
};
std::vector<TRow> Rows;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

void Row(std::string figure, std::string measured, std::string goal = "-",
         std::string verdict = "-") {
    Rows.push_back({std::move(figure), std::move(measured), std::move(goal), std::move(verdict)});
}

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

void Progress(const std::string& text) {
    std::fprintf(stderr, "linebench: %s\n", text.c_str());
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double Micro(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}
double Milli(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}
// The smallest sample that at least p of all samples do not exceed.
double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::string Rate(double bytesPerSecond) {
    return Format("%.2f MB/s = %.0fx line", bytesPerSecond / 1e6, bytesPerSecond / LineRate);
}

TBytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const fs::path& path, const TBytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Raw mode: no echo, no line editing, no byte changed on the way.
void MakeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// A pseudo-terminal pair, both ends held here so neither hangs up while a child runs.
struct TPty {
    TPty() {
        Master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0 ||
            ::ptsname_r(Master, name, sizeof name) != 0)
            throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
        SlavePath = name;
        MakeRaw(Master);
    }
    ~TPty() {
        if (Slave >= 0)
            ::close(Slave);
        ::close(Master);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    int OpenSlave() {
        Slave = ::open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Slave < 0)
            throw std::runtime_error("slave: " + std::string(std::strerror(errno)));
        return Slave;
    }
    int Master = -1;
    int Slave = -1;
    std::string SlavePath;
};

// /proc figures of a process.
std::string ProcText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
long StatusField(const std::string& status, const std::string& key) {
    const auto at = status.find("\n" + key + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + key.size() + 2);
}
struct TUsage {
    long ticks = 0;        // utime + stime of the process, clock ticks
    long long onCpuNs = 0; // sum of the threads' schedstat run times
    long voluntary = 0;    // context switches over all threads
    long involuntary = 0;
    int threads = 0;
    std::vector<std::pair<std::string, long>> perThread; // name (tid), switches
};
TUsage Usage(pid_t pid) {
    TUsage u;
    const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            u.ticks += std::atol(field.c_str());
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string status = ProcText(task.path() / "status");
        u.voluntary += StatusField(status, "voluntary_ctxt_switches");
        u.involuntary += StatusField(status, "nonvoluntary_ctxt_switches");
        std::string name = ProcText(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        u.perThread.emplace_back(name + " " + task.path().filename().string(),
                                 StatusField(status, "voluntary_ctxt_switches") +
                                     StatusField(status, "nonvoluntary_ctxt_switches"));
        u.onCpuNs += std::atoll(ProcText(task.path() / "schedstat").c_str());
        ++u.threads;
    }
    return u;
}

// Where the switches of an idle span happened, for the threads that had any.
std::string ByThread(const TUsage& before, const TUsage& after) {
    std::string out;
    for (const auto& [name, count] : after.perThread) {
        long was = 0;
        for (const auto& [n, c] : before.perThread)
            if (n == name)
                was = c;
        if (count != was)
            out += (out.empty() ? ": " : ", ") + name + " " + std::to_string(count - was);
    }
    return out;
}

// The first exchange: the program may still be setting up the line it has just opened (and
// empties it when it does), so a frame that gets no answer is sent again.
bool FirstContact(TPocketDriver& pocket) {
    pocket.SetTimeout(1s);
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            const bool ok = pocket.DiskFree(0).ok;
            pocket.SetTimeout(5s);
            pocket.TakeLog();
            return ok;
        } catch (const qevw::pocket::EPocketTimeOut&) {
            pocket.TakeLog();
        }
    }
    return false;
}

struct TTransfer {
    double whole = 0;     // seconds from the frame to the end
    double afterEcho = 0; // seconds from the echo (after the host's pause) to the end
    TBytes data;
    std::vector<double> turnaround; // µs from an acknowledgement to the next block
};

// Read with a timestamp at every acknowledgement and at every block's first byte.
TTransfer TimedRead(TPocketDriver& p, std::uint8_t slot, std::uint32_t length) {
    TTransfer t;
    t.data.reserve(length);
    t.turnaround.reserve(length / 128 + 1);
    const auto start = Clock::now();
    p.Send({0x23, slot});
    if (p.ReceiveByte() != 0x23)
        throw std::runtime_error("Read: no echo");
    const auto echo = Clock::now();
    p.Send({0x00, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16)});
    std::optional<Clock::time_point> acked;
    for (;;) {
        const std::uint8_t n = p.ReceiveByte();
        const auto first = Clock::now();
        if (n == 0)
            break;
        if (acked)
            t.turnaround.push_back(Micro(first - *acked));
        if (n > 128)
            throw std::runtime_error("Read: block count " + std::to_string(n));
        std::uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = p.ReceiveByte();
            t.data.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        if (p.ReceiveByte() != sum)
            throw std::runtime_error("Read: checksum");
        p.Send({0x20});
        acked = Clock::now();
    }
    const auto end = Clock::now();
    t.whole = Seconds(end - start);
    t.afterEcho = Seconds(end - echo);
    p.TakeLog();
    return t;
}

// Write in full blocks; the end is the host's acknowledgement of the last block (the empty
// end block gets no answer).
TTransfer TimedWrite(TPocketDriver& p, std::uint8_t slot, const TBytes& data) {
    TTransfer t;
    const auto start = Clock::now();
    p.Send({0x24, slot});
    if (p.ReceiveByte() != 0x24)
        throw std::runtime_error("Write: no echo");
    const auto echo = Clock::now();
    TBytes block;
    for (std::size_t at = 0; at < data.size(); at += WriteBlock) {
        const std::size_t n = std::min(WriteBlock, data.size() - at);
        block.assign(1, static_cast<std::uint8_t>(n));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            block.push_back(data[at + i]);
            sum = static_cast<std::uint8_t>(sum + data[at + i]);
        }
        block.push_back(sum);
        p.Send(block);
        if (p.ReceiveByte() != 0x20)
            throw std::runtime_error("Write: block not taken");
    }
    const auto end = Clock::now();
    p.Send({0x00, 0x00});
    t.whole = Seconds(end - start);
    t.afterEcho = Seconds(end - echo);
    p.TakeLog();
    return t;
}

// ms from sending the Close frame to its final reply byte. The echo is no mark between
// the pause and the rescan: the serial component may hold it back until the handler ends.
double TimedClose(TPocketDriver& p, std::uint8_t slot) {
    const auto start = Clock::now();
    p.Send({0x22, slot});
    const std::uint8_t echo = p.ReceiveByte();
    const std::uint8_t last = p.ReceiveByte();
    const auto end = Clock::now();
    if (echo != 0x22 || last != 0x22)
        throw std::runtime_error("Close failed");
    p.TakeLog();
    return Milli(end - start);
}

// One ZMODEM transfer over a fresh pty pair: sz on one end, rz on the other, rz receiving
// into an empty directory. Seconds from starting both to both having ended; -1 on failure.
double Zmodem(const fs::path& file, const fs::path& into, bool senderOnSlave, bool& same) {
    fs::remove_all(into);
    fs::create_directories(into);
    TPty pty;
    const int slave = pty.OpenSlave();
    const int senderFd = senderOnSlave ? slave : pty.Master;
    const int receiverFd = senderOnSlave ? pty.Master : slave;
    const auto start = Clock::now();
    TChild rz(
        {"rz", "-b", "-y", "-q"}, {}, into.string(),
        TChildIo::Descriptors(receiverFd, receiverFd, (into.parent_path() / "rz.err").string()));
    TChild sz({"sz", "-b", "-q", file.string()}, {}, "",
              TChildIo::Descriptors(senderFd, senderFd, (into.parent_path() / "sz.err").string()));
    // Looked at often: the end of the transfer is what is timed.
    const int szStatus = sz.Wait(120s, 200us);
    const int rzStatus = rz.Wait(120s, 200us);
    const auto end = Clock::now();
    same = ReadFile(into / file.filename()) == ReadFile(file);
    if (szStatus != 0 || rzStatus != 0) {
        Progress(Format("sz exit %d, rz exit %d", szStatus, rzStatus));
        return -1;
    }
    return Seconds(end - start);
}

// Wall time of `ls -f dir` (its start-up included), ms.
double TimedLs(const fs::path& dir) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto start = Clock::now();
    TChild ls({"ls", "-f", dir.string()}, {}, "", TChildIo::Descriptors(null, null, "/dev/null"));
    const int status = ls.Wait(30s, 200us);
    const auto end = Clock::now();
    ::close(null);
    if (status != 0)
        throw std::runtime_error("ls -f failed");
    return Milli(end - start);
}

// The same stop-and-wait exchange as Read with nothing behind it: a child on the slave
// writes each 130-byte block in one write and waits for the 1-byte acknowledgement, the
// pocket driver on the master reads as in TimedRead. It is the best any host could do over
// this pty, so the turnaround and Read figures can be read against it.
struct TFloor {
    double bytesPerSecond = 0;
    std::vector<double> turnaround;
};
// The pocket side of the Read floor on a pty's master, whatever plays the host.
TFloor ReadFloorOnMaster(int master, std::size_t blocks) {
    TFloor f;
    f.turnaround.reserve(blocks);
    TPocketDriver p(master, 5s);
    std::optional<Clock::time_point> start, acked;
    for (;;) {
        const std::uint8_t n = p.ReceiveByte();
        const auto first = Clock::now();
        if (!start)
            start = first;
        if (n == 0)
            break;
        if (acked)
            f.turnaround.push_back(Micro(first - *acked));
        p.Receive(static_cast<std::size_t>(n) + 1);
        p.Send({0x20});
        acked = Clock::now();
        p.TakeLog();
    }
    const auto end = Clock::now();
    p.Send({0x20});
    f.bytesPerSecond = static_cast<double>(blocks * 128) / Seconds(end - *start);
    return f;
}

TFloor StopAndWaitFloor(std::size_t blocks) {
    TPty pty;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
        MakeRaw(fd);
        std::uint8_t block[130] = {128};
        std::uint8_t ack = 0;
        for (std::size_t i = 0; i < blocks; ++i)
            if (::write(fd, block, sizeof block) != sizeof block || ::read(fd, &ack, 1) != 1)
                ::_exit(1);
        const std::uint8_t end = 0;
        const bool ok = ::write(fd, &end, 1) == 1 && ::read(fd, &ack, 1) == 1;
        ::_exit(ok ? 0 : 1);
    }
    const TFloor f = ReadFloorOnMaster(pty.Master, blocks);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the stop-and-wait child failed");
    return f;
}

// The same for Write: the pocket driver sends each 241-byte block in one write and waits
// for the acknowledgement; the child on the slave reads the block and answers at once.
// The pocket side of the Write floor on a pty's master.
double WriteFloorOnMaster(int master, std::size_t blocks) {
    constexpr std::size_t size = WriteBlock + 2;
    TPocketDriver p(master, 5s);
    TBytes block(size, 0);
    block[0] = static_cast<std::uint8_t>(WriteBlock);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < blocks; ++i) {
        p.Send(block);
        if (p.ReceiveByte() != 0x20)
            throw std::runtime_error("the stop-and-wait peer answered wrong");
        p.TakeLog();
    }
    const auto end = Clock::now();
    return static_cast<double>(blocks * WriteBlock) / Seconds(end - start);
}

double StopAndWaitWriteFloor(std::size_t blocks) {
    TPty pty;
    constexpr std::size_t size = WriteBlock + 2;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
        MakeRaw(fd);
        std::uint8_t block[size];
        const std::uint8_t ack = 0x20;
        for (std::size_t i = 0; i < blocks; ++i) {
            for (std::size_t got = 0; got < size;) {
                const ssize_t n = ::read(fd, block + got, size - got);
                if (n <= 0)
                    ::_exit(1);
                got += static_cast<std::size_t>(n);
            }
            if (::write(fd, &ack, 1) != 1)
                ::_exit(1);
        }
        ::_exit(0);
    }
    const double rate = WriteFloorOnMaster(pty.Master, blocks);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the stop-and-wait child failed");
    return rate;
}

// ser2net's pass-through floor: the same exchanges with the trivial peer on an rfc2217://
// line to a ser2net that serves the pty, so both ser2net and the network line are in it.
struct TNetFloors {
    double read = 0, write = 0;
};
TNetFloors Ser2netFloors(const fs::path& dir, std::size_t readBlocks, std::size_t writeBlocks) {
    TNetFloors f;
    for (int part = 0; part < 2; ++part) {
        TPty pty;
        qevw::testsupport::TSer2net server(pty.SlavePath, dir.string());
        if (!server.Start())
            throw std::runtime_error("ser2net did not start: " + server.Log());
        std::atomic<bool> ok{false};
        std::thread peer([&] {
            ok = part == 0 ? qevw::bench::NetReadPeer(server.Url(), readBlocks)
                           : qevw::bench::NetWritePeer(server.Url(), writeBlocks, WriteBlock + 2);
        });
        try {
            if (part == 0)
                f.read = ReadFloorOnMaster(pty.Master, readBlocks).bytesPerSecond;
            else
                f.write = WriteFloorOnMaster(pty.Master, writeBlocks);
        } catch (...) {
            peer.join();
            throw;
        }
        peer.join();
        if (!ok)
            throw std::runtime_error("the peer through ser2net failed");
    }
    return f;
}

// The real qevw on rfc2217:// to a ser2net that serves a pty: Read and Write of the payload,
// median whole-command rates.
struct TNetRates {
    double read = 0, write = 0;
    bool identical = true;
};
TNetRates ThroughSer2net(const std::string& qevwPath, const fs::path& root,
                         const fs::path (&dirs)[3], const TBytes& payload, int rounds) {
    const fs::path dir = root / "net";
    fs::create_directories(dir);
    TPty line;
    qevw::testsupport::TSer2net server(line.SlavePath, dir.string());
    if (!server.Start())
        throw std::runtime_error("ser2net did not start: " + server.Log());
    std::ofstream(dir / "QevW.Ini")
        << "[Qev on Win32]\nDir-A=" << dirs[0].string() << "\nDir-B=" << dirs[1].string()
        << "\nDir-C=" << dirs[2].string() << "\n[Comm]\nPort=1\nBaudRate=460800\nParity=0\n"
        << "[Devices]\nCOM1=" << server.Url() << "\n";
    TChild qevw({qevwPath}, {"QT_QPA_PLATFORM=offscreen"}, dir.string(),
                TChildIo::Files((dir / "out.txt").string(), (dir / "err.txt").string()));
    if (!qevw::testsupport::WaitFor([&] { return server.HoldsDevice(); }, 20s))
        throw std::runtime_error("qevw did not connect to ser2net: " +
                                 ProcText((dir / "err.txt").string()));
    TPocketDriver pocket(line.Master);
    if (!FirstContact(pocket))
        throw std::runtime_error("qevw does not answer through ser2net");
    std::vector<double> reads, writes;
    TNetRates r;
    for (int i = 0; i < rounds; ++i) {
        Progress(Format("through ser2net: Read and Write 64 KiB, round %d", i + 1));
        if (!pocket.Open(0, 0, 1, qevw::pocket::PackName("READ.BIN")).ok)
            throw std::runtime_error("Open READ.BIN through ser2net failed");
        const TTransfer t = TimedRead(pocket, 0, NetPayload);
        pocket.Close(0);
        r.identical =
            r.identical && t.data == TBytes(payload.begin(), payload.begin() + NetPayload);
        reads.push_back(NetPayload / t.whole);
        if (!pocket.Create(1, 0, 0x20, qevw::pocket::PackName("NETW.BIN")).ok)
            throw std::runtime_error("Create NETW.BIN through ser2net failed");
        const TBytes part(payload.begin(), payload.begin() + NetPayload);
        const TTransfer w = TimedWrite(pocket, 1, part);
        if (!pocket.Close(1).ok)
            throw std::runtime_error("Close after Write through ser2net failed");
        pocket.TakeLog();
        r.identical = r.identical && ReadFile(dirs[0] / "NETW.BIN") == part;
        fs::remove(dirs[0] / "NETW.BIN");
        writes.push_back(NetPayload / w.whole);
    }
    qevw.Signal(SIGTERM);
    qevw.Wait(10s);
    r.read = Median(reads);
    r.write = Median(writes);
    return r;
}

// A qevw of its own on its own pty, serving the three directories under root; ini is
// added to its settings file. Started and in contact when the constructor returns.
class TServed {
public:
    TServed(const std::string& qevwPath, const fs::path& root, const std::string& ini)
        : FRoot(root) {
        std::ofstream(root / "QevW.Ini")
            << "[Qev on Win32]\nDir-A=" << (root / "a").string()
            << "\nDir-B=" << (root / "b").string() << "\nDir-C=" << (root / "c").string()
            << "\n[Comm]\nPort=1\nBaudRate=460800\nParity=0\n"
            << "[Devices]\nCOM1=" << Line.SlavePath << "\n"
            << ini;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int out = ::open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        Qevw = std::make_unique<TChild>(
            std::vector<std::string>{qevwPath},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}, root.string(),
            TChildIo::Descriptors(null, out, (root / "err.txt").string()));
        ::close(null);
        ::close(out);
        const auto held = Clock::now() + 20s;
        while (!Qevw->Holds(Line.SlavePath)) {
            if (Clock::now() > held || Qevw->Wait(0ms) >= 0)
                throw std::runtime_error("qevw did not open the line: " +
                                         ProcText((root / "err.txt").string()));
            std::this_thread::sleep_for(10ms);
        }
        Pocket = std::make_unique<TPocketDriver>(Line.Master);
        if (!FirstContact(*Pocket))
            throw std::runtime_error("qevw does not answer on the line");
    }
    ~TServed() {
        Pocket.reset();
        Qevw->Signal(SIGTERM);
        Qevw->Wait(10s);
    }
    TServed(const TServed&) = delete;
    TServed& operator=(const TServed&) = delete;

    TPty Line;
    std::unique_ptr<TChild> Qevw;
    std::unique_ptr<TPocketDriver> Pocket;

private:
    fs::path FRoot;
};

// Read and Write throughput and the turnaround with the line monitor closed, with its
// window open, and with its trace file written: three programs, their rounds interleaved so
// that the machine's other load falls on all alike.
void MonitorRows(const std::string& qevwPath, const fs::path& root, const TBytes& whole,
                 int rounds) {
    // Many short rounds in turn resist the machine's other load better than a few long ones.
    const TBytes payload(whole.begin(), whole.begin() + MonitorPayload);
    struct TCase {
        const char* name;
        std::string ini;
        std::vector<double> read, write, turnaround;
        std::unique_ptr<TServed> served;
    } cases[] = {
        {"closed", "", {}, {}, {}, nullptr},
        {"open", "[Monitor]\nOpen=1\n", {}, {}, {}, nullptr},
        {"trace file",
         "[Monitor]\nTraceFile=" + (root / "trace-file" / "trace.txt").string() + "\n",
         {},
         {},
         {},
         nullptr},
    };
    for (TCase& c : cases) {
        const fs::path dir = root / (std::string("monitor-") + c.name);
        for (const char* d : {"a", "b", "c"})
            fs::create_directories(dir / d);
        fs::create_directories(root / "trace-file");
        WriteFile(dir / "a" / "READ.BIN", payload);
        c.served = std::make_unique<TServed>(qevwPath, dir, c.ini);
    }
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) { // each case first in a third of the rounds
            TCase& c = cases[(r + k) % 3];
            Progress(Format("monitor %s: Read and Write 1 MiB, round %d", c.name, r + 1));
            TPocketDriver& pocket = *c.served->Pocket;
            if (!pocket.Open(0, 0, 1, qevw::pocket::PackName("READ.BIN")).ok)
                throw std::runtime_error("Open READ.BIN failed");
            const TTransfer read = TimedRead(pocket, 0, MonitorPayload);
            pocket.Close(0);
            if (read.data != payload)
                throw std::runtime_error(std::string("monitor ") + c.name + ": data differ");
            c.read.push_back(MonitorPayload / read.whole);
            c.turnaround.push_back(Median(read.turnaround));
            if (!pocket.Create(1, 0, 0x20, qevw::pocket::PackName("WRITE.BIN")).ok)
                throw std::runtime_error("Create WRITE.BIN failed");
            const TTransfer write = TimedWrite(pocket, 1, payload);
            if (!pocket.Close(1).ok)
                throw std::runtime_error("Close after Write failed");
            pocket.TakeLog();
            const fs::path written = root / (std::string("monitor-") + c.name) / "a" / "WRITE.BIN";
            if (ReadFile(written) != payload)
                throw std::runtime_error(std::string("monitor ") + c.name +
                                         ": written data differ");
            fs::remove(written); // Create refuses a name that is there
            c.write.push_back(MonitorPayload / write.whole);
        }
    }
    const TCase& closed = cases[0];
    for (const TCase& c : cases) {
        const double read = Median(c.read), write = Median(c.write);
        const double turnaround = Median(c.turnaround);
        if (&c == &closed) {
            Row("Monitor closed: Read 1 MiB, whole command", Rate(read));
            Row("Monitor closed: Write 1 MiB, whole command", Rate(write));
            Row("Monitor closed: turnaround ack -> next block, median",
                Format("%.1f us", turnaround));
            continue;
        }
        const double r = read / Median(closed.read), w = write / Median(closed.write);
        const double t = turnaround / Median(closed.turnaround);
        Row(Format("Monitor %s: Read 1 MiB, whole command (/ closed)", c.name),
            Rate(read) + Format(" (%.3f)", r), ">= 0.95 of closed", Met(r >= 0.95));
        Row(Format("Monitor %s: Write 1 MiB, whole command (/ closed)", c.name),
            Rate(write) + Format(" (%.3f)", w), ">= 0.95 of closed", Met(w >= 0.95));
        Row(Format("Monitor %s: turnaround median (/ closed)", c.name),
            Format("%.1f us (%.3f)", turnaround, t), "<= 1.05 of closed", Met(t <= 1.05));
    }
}

int Run(const std::string& qevwPath, int idleSeconds, int rounds) {
    char templ[] = "/tmp/qevw-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp");
    const fs::path root = fs::canonical(templ);
    struct TCleanUp {
        fs::path dir;
        ~TCleanUp() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanUp{root};
    const fs::path dirs[3] = {root / "a", root / "b", root / "c"};
    for (const auto& d : dirs)
        fs::create_directories(d);

    std::mt19937_64 random(20240601);
    TBytes payload(Payload);
    for (auto& b : payload)
        b = static_cast<std::uint8_t>(random());
    WriteFile(dirs[0] / "READ.BIN", payload);
    WriteFile(dirs[2] / "F00000.DAT", TBytes(16, 0x55));

    // The floor is measured beside each round, just before it, so that a machine whose load
    // changes from minute to minute still gives comparable pairs; the ratios are per round.
    std::vector<double> floorRates, writeFloorRates, floorTurnaround;
    std::vector<double> readRatios, writeRatios;

    TPty line;
    std::ofstream(root / "QevW.Ini")
        << "[Qev on Win32]\nDir-A=" << dirs[0].string() << "\nDir-B=" << dirs[1].string()
        << "\nDir-C=" << dirs[2].string() << "\n[Comm]\nPort=1\nBaudRate=460800\nParity=0\n"
        << "[Devices]\nCOM1=" << line.SlavePath << "\n";
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = ::open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    TChild qevw({qevwPath}, {"QT_QPA_PLATFORM=offscreen"}, root.string(),
                TChildIo::Descriptors(null, out, (root / "err.txt").string()));
    ::close(null);
    ::close(out);
    const auto held = Clock::now() + 20s;
    while (!qevw.Holds(line.SlavePath)) {
        if (Clock::now() > held || qevw.Wait(0ms) >= 0)
            throw std::runtime_error("qevw did not open the line: " +
                                     ProcText((root / "err.txt").string()));
        std::this_thread::sleep_for(10ms);
    }
    TPocketDriver pocket(line.Master);
    if (!FirstContact(pocket))
        throw std::runtime_error("qevw does not answer on the line");

    // 1, 2: Read and Write of 4 MiB, each verified.
    bool identical = true;
    std::vector<double> readWhole, readEcho, writeWhole, writeEcho, turnaround;
    for (int r = 0; r < rounds; ++r) {
        Progress(Format("stop-and-wait floor as Read, round %d", r + 1));
        const TFloor f = StopAndWaitFloor(Payload / 128);
        floorRates.push_back(f.bytesPerSecond);
        floorTurnaround.insert(floorTurnaround.end(), f.turnaround.begin(), f.turnaround.end());
        Progress(Format("Read 4 MiB, round %d", r + 1));
        if (!pocket.Open(0, 0, 1, qevw::pocket::PackName("READ.BIN")).ok)
            throw std::runtime_error("Open READ.BIN failed");
        const TTransfer t = TimedRead(pocket, 0, Payload);
        pocket.Close(0);
        pocket.TakeLog();
        identical = identical && t.data == payload;
        readWhole.push_back(Payload / t.whole);
        readEcho.push_back(Payload / t.afterEcho);
        readRatios.push_back(readEcho.back() / f.bytesPerSecond);
        turnaround.insert(turnaround.end(), t.turnaround.begin(), t.turnaround.end());
    }
    for (int r = 0; r < rounds; ++r) {
        Progress(Format("stop-and-wait floor as Write, round %d", r + 1));
        writeFloorRates.push_back(StopAndWaitWriteFloor(Payload / WriteBlock));
        Progress(Format("Write 4 MiB, round %d", r + 1));
        if (!pocket.Create(1, 0, 0x20, qevw::pocket::PackName("WRITE.BIN")).ok)
            throw std::runtime_error("Create WRITE.BIN failed");
        const TTransfer t = TimedWrite(pocket, 1, payload);
        if (!pocket.Close(1).ok)
            throw std::runtime_error("Close after Write failed");
        pocket.TakeLog();
        identical = identical && ReadFile(dirs[0] / "WRITE.BIN") == payload;
        fs::remove(dirs[0] / "WRITE.BIN");
        writeWhole.push_back(Payload / t.whole);
        writeEcho.push_back(Payload / t.afterEcho);
        writeRatios.push_back(writeEcho.back() / writeFloorRates.back());
    }

    // The same file through ZMODEM: host to pocket (sz on the slave, as qevw sits) and back.
    std::vector<double> zRead, zWrite;
    bool zIdentical = true;
    for (int r = 0; r < rounds; ++r) {
        Progress(Format("ZMODEM 4 MiB both ways, round %d", r + 1));
        bool same = false;
        const double down = Zmodem(dirs[0] / "READ.BIN", root / "z" / "in", true, same);
        zIdentical = zIdentical && same && down > 0;
        zRead.push_back(Payload / down);
        const double up = Zmodem(dirs[0] / "READ.BIN", root / "z" / "in", false, same);
        zIdentical = zIdentical && same && up > 0;
        zWrite.push_back(Payload / up);
    }
    fs::remove_all(root / "z");

    // 4: Close on small drives, then with 10,000 entries in C:.
    auto closeRounds = [&](const char* what) {
        std::vector<double> total;
        Progress(what);
        for (int r = 0; r < CloseRounds; ++r) {
            if (!pocket.Open(2, 2, 1, qevw::pocket::PackName("F00000.DAT")).ok)
                throw std::runtime_error("Open C:F00000.DAT failed");
            pocket.TakeLog();
            total.push_back(TimedClose(pocket, 2));
        }
        return Median(total);
    };
    const double smallClose = closeRounds("Close, small drives");
    for (int i = 1; i < DirEntries; ++i)
        WriteFile(dirs[2] / Format("F%05d.DAT", i), {});
    // One Close rescans, so the cache holds the new listing before the timed rounds.
    pocket.Open(2, 2, 1, qevw::pocket::PackName("F00000.DAT"));
    pocket.Close(2);
    pocket.TakeLog();
    const double bigClose = closeRounds("Close, 10,000 entries in C:");
    std::vector<double> ls;
    for (int r = 0; r < CloseRounds; ++r)
        ls.push_back(TimedLs(dirs[2]));
    const double lsMs = Median(ls);

    // 5: peak memory after the transfers.
    const std::string status = ProcText("/proc/" + std::to_string(qevw.Pid()) + "/status");
    const long hwm = StatusField(status, "VmHWM");
    const long rss = StatusField(status, "VmRSS");

    // 3: idle, after a moment for the last command's texts to settle.
    Progress(Format("idle %d s", idleSeconds));
    std::this_thread::sleep_for(1s);
    const TUsage before = Usage(qevw.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const TUsage after = Usage(qevw.Pid());
    const long tick = ::sysconf(_SC_CLK_TCK);

    qevw.Signal(SIGTERM);
    const int exitStatus = qevw.Wait(10s);

    Progress("stop-and-wait floor through ser2net");
    std::vector<double> netReadFloors, netWriteFloors;
    for (int r = 0; r < rounds; ++r) {
        const TNetFloors f = Ser2netFloors(root, NetPayload / 128, NetPayload / WriteBlock);
        netReadFloors.push_back(f.read);
        netWriteFloors.push_back(f.write);
    }
    const double netReadFloor = Median(netReadFloors), netWriteFloor = Median(netWriteFloors);
    const TNetRates net = ThroughSer2net(qevwPath, root, dirs, payload, rounds);

    const std::string rateGoal = Format(">= 100x line (%.2f MB/s)", RateGoal / 1e6);
    const double rw = Median(readWhole), re = Median(readEcho);
    const double ww = Median(writeWhole), we = Median(writeEcho);
    const double zr = Median(zRead), zw = Median(zWrite);
    const double readFloor = Median(floorRates), writeFloor = Median(writeFloorRates);
    Row("Read 4 MiB, whole command (frame to end marker)", Rate(rw), rateGoal, Met(rw >= RateGoal));
    Row("Read 4 MiB, echo to end marker (100 ms pause excluded)", Rate(re), rateGoal,
        Met(re >= RateGoal));
    Row("Write 4 MiB, whole command (frame to last ack)", Rate(ww), rateGoal, Met(ww >= RateGoal));
    Row("Write 4 MiB, echo to last ack (100 ms pause excluded)", Rate(we), rateGoal,
        Met(we >= RateGoal));
    Row("ZMODEM 4 MiB host to pocket (sz on slave, rz on master)", Rate(zr));
    Row("ZMODEM 4 MiB pocket to host (sz on master, rz on slave)", Rate(zw));
    Row("Read / ZMODEM (whole command, same direction)", Format("%.3f", rw / zr));
    Row("Write / ZMODEM (whole command, same direction)", Format("%.3f", ww / zw));
    Row("Data byte-identical after every transfer", identical && zIdentical ? "yes" : "NO", "yes",
        Met(identical && zIdentical));
    const double tMedian = Median(turnaround), tP99 = Percentile(turnaround, 0.99);
    const double bareMedian = Median(floorTurnaround);
    const double bareP99 = Percentile(floorTurnaround, 0.99);
    Row(Format("Turnaround ack -> next block, median (%zu blocks, pty round trip)",
               turnaround.size()),
        Format("%.1f us (mean %.1f us)", tMedian, Mean(turnaround)), "< 50 us",
        Met(tMedian < TurnaroundGoalUs));
    Row("Turnaround ack -> next block, 99th percentile", Format("%.1f us", tP99));
    Row("Bare pty stop-and-wait: turnaround median; 99th percentile",
        Format("%.1f us; %.1f us", bareMedian, bareP99));
    Row("Turnaround median minus the bare one", Format("%+.1f us", tMedian - bareMedian), "<= 5 us",
        Met(tMedian - bareMedian <= 5));
    Row("Turnaround 99th percentile / the bare one", Format("%.2f", tP99 / bareP99), "<= 2",
        Met(tP99 <= 2 * bareP99));
    Row("Bare pty stop-and-wait as Read (130 bytes out, ack back, no host work)", Rate(readFloor));
    Row("Bare pty stop-and-wait as Write (241 bytes in, ack back, no host work)", Rate(writeFloor));
    const double readRatio = Median(readRatios), writeRatio = Median(writeRatios);
    Row("Read (pause excluded) / bare pty floor, median of the rounds' ratios",
        Format("%.2f", readRatio), ">= 0.9", Met(readRatio >= 0.9));
    Row("Write (pause excluded) / bare pty floor, median of the rounds' ratios",
        Format("%.2f", writeRatio), ">= 0.9", Met(writeRatio >= 0.9));
    // Through ser2net the rates are far below the line's, so kB/s.
    const auto kB = [](double bytesPerSecond) { return Format("%.1f kB/s", bytesPerSecond / 1e3); };
    Row("Read 64 KiB through ser2net (rfc2217 on loopback), whole command", kB(net.read));
    Row("Write 64 KiB through ser2net (rfc2217 on loopback), whole command", kB(net.write));
    Row("Data byte-identical through ser2net", net.identical ? "yes" : "NO", "yes",
        Met(net.identical));
    Row("ser2net stop-and-wait floor as Read (trivial peer on rfc2217://)", kB(netReadFloor));
    Row("ser2net stop-and-wait floor as Write (trivial peer on rfc2217://)", kB(netWriteFloor));
    Row("Read through ser2net / its floor", Format("%.2f", net.read / netReadFloor));
    Row("Write through ser2net / its floor", Format("%.2f", net.write / netWriteFloor));
    Row("Through ser2net / local pty, whole command (Read; Write)",
        Format("%.3f; %.3f", net.read / rw, net.write / ww));
    const double pause = 100; // the dispatcher's pause before every command, by design
    Row("Close, small drives: frame to final reply", Format("%.2f ms", smallClose));
    Row("Close, small drives: minus the 100 ms pause", Format("%.3f ms", smallClose - pause));
    Row("Close, 10,000 entries in C:: frame to final reply", Format("%.2f ms", bigClose));
    Row("Close, 10,000 entries: minus the 100 ms pause (close + 3 rescans)",
        Format("%.3f ms", bigClose - pause));
    Row("ls -f of the 10,000-entry directory (its start-up included)", Format("%.3f ms", lsMs));
    Row("Close minus pause / ls -f", Format("%.2f", (bigClose - pause) / lsMs));
    Row("Close whole / ls -f", Format("%.2f", bigClose / lsMs));
    Row("Peak memory while serving (VmHWM; VmRSS after)",
        Format("%.1f MiB; %.1f MiB", static_cast<double>(hwm) / 1024,
               static_cast<double>(rss) / 1024));
    const long idleTicks = after.ticks - before.ticks;
    Row(Format("Idle %d s: CPU time (utime+stime)", idleSeconds),
        Format("%ld ticks = %.0f ms", idleTicks,
               1000.0 * static_cast<double>(idleTicks) / static_cast<double>(tick)),
        "0", Met(idleTicks == 0));
    Row(Format("Idle %d s: on-CPU time, all threads (schedstat)", idleSeconds),
        Format("%.1f us", static_cast<double>(after.onCpuNs - before.onCpuNs) / 1000));
    const long switches =
        after.voluntary - before.voluntary + after.involuntary - before.involuntary;
    Row(Format("Idle %d s: context switches, %d threads (voluntary + involuntary)", idleSeconds,
               after.threads),
        Format("%ld (%ld + %ld)%s", switches, after.voluntary - before.voluntary,
               after.involuntary - before.involuntary, ByThread(before, after).c_str()),
        "0", Met(switches == 0));
    Row("qevw exit status after SIGTERM", std::to_string(exitStatus), "0", Met(exitStatus == 0));

    Progress("the line monitor closed, open and tracing");
    MonitorRows(qevwPath, root, payload,
                std::max(3 * rounds, 15)); // small differences: many rounds

    for (const TRow& r : Rows)
        std::printf("%s\t%s\t%s\t%s\n", r.figure.c_str(), r.measured.c_str(), r.goal.c_str(),
                    r.verdict.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <qevw> [idle seconds] [rounds]\n", argv[0]);
        return 2;
    }
    const int idle = argc > 2 ? std::atoi(argv[2]) : 30;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    ::signal(SIGPIPE, SIG_IGN);
    try {
        // The program starts in a directory of its own.
        return Run(fs::absolute(argv[1]).string(), idle, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linebench: %s\n", e.what());
        return 1;
    }
}
