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
#include <cctype>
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
#include <map>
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
constexpr std::uint32_t PairedPayload = 1u << 20; // each paired round's Read and Write
// Through ser2net every block waits for ser2net's gathering of the serial side's bytes (its
// chardelay), so the figures there come from a smaller transfer.
constexpr std::uint32_t NetPayload = 64u << 10;
constexpr double LineRate = 460800.0 / 10; // payload bytes per second of a 460800 bit/s line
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
double Milli(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

// qevw and the floors start alike: each in a session of its own.
TChildIo InSession(TChildIo io) {
    io.session = true;
    return io;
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

// The pocket side of every timed exchange, the program's and each floor's alike: raw reads
// and writes on the master, every buffer made before the clock starts, nothing allocated,
// logged or checked inside the loop (a read or write that fails ends it); the blocks and
// sums are checked after. A watchdog alarm ends a read that would wait for ever.
struct TTight {
    double seconds = 0;     // Read: from the request to the end marker; Write: to the last ack
    std::size_t blocks = 0; // acknowledged
    std::vector<double> turnaround; // Read, µs: ack written -> the next block's first bytes
    std::vector<double> cycle;      // Write, µs: one block's write to its ack's arrival
    std::string error;              // empty when the exchange and its data were right
};

std::int64_t NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void NoAlarm(int) {}

// Arms the watchdog for one exchange: a read or write still waiting after it fails (EINTR).
class TWatchdog {
public:
    explicit TWatchdog(unsigned seconds) {
        struct sigaction action {};
        action.sa_handler = NoAlarm; // no SA_RESTART: the blocked call returns
        ::sigaction(SIGALRM, &action, &FBefore);
        ::alarm(seconds);
    }
    ~TWatchdog() {
        ::alarm(0);
        ::sigaction(SIGALRM, &FBefore, nullptr);
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    struct sigaction FBefore {};
};

// Read's blocks: writes the 4-byte request (0x00 and the 24-bit length), then takes each block
// (usually in one read: the host sends nothing more before the acknowledgement) and answers
// 0x20, until the end marker. expected is what the blocks must carry.
TTight TightRead(int fd, std::uint32_t length, const TBytes& expected) {
    TTight t;
    const std::size_t most = length / 128 + 2;
    TBytes in(length + 2 * most + 130); // room for one read of a whole block at any point
    std::vector<std::int64_t> acked(most), first(most);
    const std::uint8_t request[4] = {0x00, static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length >> 16)};
    const std::uint8_t ack = 0x20;
    std::size_t at = 0, blocks = 0;
    bool failed = false;
    const TWatchdog watchdog(120);
    const std::int64_t start = NowNs();
    failed = ::write(fd, request, sizeof request) != sizeof request;
    while (!failed) {
        ssize_t n = ::read(fd, in.data() + at, 130);
        first[blocks] = NowNs();
        if (n <= 0) {
            failed = true;
            break;
        }
        auto got = static_cast<std::size_t>(n);
        const std::size_t want = in[at] == 0 ? 1 : in[at] + 2u;
        while (got < want && want <= 130 && !failed) {
            n = ::read(fd, in.data() + at + got, want - got);
            failed = n <= 0;
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (failed || got != want) {
            failed = true;
            break;
        }
        at += want;
        if (want == 1)
            break; // the end marker
        if (blocks + 2 >= most || at + 130 > in.size()) {
            failed = true; // more blocks than the length allows
            break;
        }
        failed = ::write(fd, &ack, 1) != 1;
        acked[blocks++] = NowNs();
    }
    const std::int64_t end = NowNs();
    t.seconds = static_cast<double>(end - start) / 1e9;
    t.blocks = blocks;
    if (failed) {
        t.error = "Read: the exchange broke off after " + std::to_string(blocks) + " blocks";
        return t;
    }
    for (std::size_t b = 1; b < blocks; ++b) // the end marker's wait is no block's
        t.turnaround.push_back(static_cast<double>(first[b] - acked[b - 1]) / 1000);
    TBytes data;
    data.reserve(length);
    for (std::size_t i = 0; i < at;) {
        const std::size_t n = in[i];
        if (n == 0 || n > 128 || i + n + 2 > at) {
            if (n != 0 || i + 1 != at)
                t.error = "Read: block count " + std::to_string(n);
            break;
        }
        std::uint8_t sum = 0;
        for (std::size_t k = 0; k < n; ++k)
            sum = static_cast<std::uint8_t>(sum + in[i + 1 + k]);
        if (sum != in[i + 1 + n]) {
            t.error = "Read: checksum";
            break;
        }
        data.insert(data.end(), in.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    in.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
        i += n + 2;
    }
    if (t.error.empty() && data != expected)
        t.error = "Read: the data differ";
    return t;
}

// The blocks of data in Write's form (count, up to 239 bytes, sum), one after the other.
TBytes WriteBlocks(const TBytes& data, std::vector<std::size_t>& sizes) {
    TBytes out;
    for (std::size_t at = 0; at < data.size(); at += WriteBlock) {
        const std::size_t n = std::min(WriteBlock, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(data[at + i]);
            sum = static_cast<std::uint8_t>(sum + data[at + i]);
        }
        out.push_back(sum);
        sizes.push_back(n + 2);
    }
    return out;
}

// Write's blocks: each in one write, then the 1-byte answer; the end block is the caller's.
TTight TightWrite(int fd, const TBytes& data) {
    TTight t;
    std::vector<std::size_t> sizes;
    const TBytes out = WriteBlocks(data, sizes);
    TBytes acks(sizes.size(), 0);
    const std::uint8_t* next = out.data();
    std::size_t blocks = 0;
    bool failed = false;
    const TWatchdog watchdog(120);
    std::vector<std::int64_t> taken(sizes.size() + 1);
    const std::int64_t start = NowNs();
    taken[0] = start;
    for (; blocks < sizes.size(); ++blocks) {
        const auto n = static_cast<ssize_t>(sizes[blocks]);
        if (::write(fd, next, sizes[blocks]) != n || ::read(fd, &acks[blocks], 1) != 1) {
            failed = true;
            break;
        }
        taken[blocks + 1] = NowNs();
        next += n;
    }
    const std::int64_t end = NowNs();
    t.seconds = static_cast<double>(end - start) / 1e9;
    t.blocks = blocks;
    t.cycle.reserve(blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        t.cycle.push_back(static_cast<double>(taken[b + 1] - taken[b]) / 1e3);
    if (failed)
        t.error = "Write: the exchange broke off after " + std::to_string(blocks) + " blocks";
    else if (std::count(acks.begin(), acks.end(), 0x20) != static_cast<std::ptrdiff_t>(blocks))
        t.error = "Write: a block not taken";
    return t;
}

// The program's Read: the frame and its echo through the driver (the pause between them is no
// part of the figure), then the tight loop.
TTight ProgramRead(TPocketDriver& p, std::uint8_t slot, std::uint32_t length,
                   const TBytes& expected, int master) {
    p.Send({0x23, slot});
    if (p.ReceiveByte() != 0x23)
        throw std::runtime_error("Read: no echo");
    p.TakeLog();
    return TightRead(master, length, expected);
}
TTight ProgramWrite(TPocketDriver& p, std::uint8_t slot, const TBytes& data, int master) {
    p.Send({0x24, slot});
    if (p.ReceiveByte() != 0x24)
        throw std::runtime_error("Write: no echo");
    p.TakeLog();
    TTight t = TightWrite(master, data);
    p.Send({0x00, 0x00});
    p.TakeLog();
    return t;
}
TTight Checked(TTight t) {
    if (!t.error.empty())
        throw std::runtime_error(t.error);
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
// into an empty directory. Seconds from starting both to sz's end, which comes once rz has
// acknowledged the whole file and the session's end; -1 on failure. rz then waits for the
// sender's last bytes, which both ends sharing one pty's settings may leave it waiting
// for until its own time-out (about 30 s, nothing of the transfer): it is ended after a
// moment, and the file it wrote is checked.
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
    const auto end = Clock::now();
    int rzStatus = rz.Wait(1s);
    if (rzStatus < 0) {
        rz.Signal(SIGTERM);
        rzStatus = rz.Wait(5s) == 128 + SIGTERM ? 0 : -1;
    }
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

// The floors: the fastest trivial host for the same exchange, a child process started as
// qevw is (a session of its own), on a pty of its own. Per block the trivial floor writes a
// block made beforehand and reads the 1-byte answer (Read), or reads the block and writes
// 0x20 (Write); the file floor also reads the file 16 KiB ahead and makes each block with its
// sum (Read), or checks the sum and writes each block to the file before it answers (Write),
// on the drive's file system. linebench runs itself as the child: linebench --floor KIND
// SLAVE FILE LENGTH RESULT. It writes one byte once set up, and its own on-CPU time over the
// exchange (ns, from /proc/self/schedstat) to RESULT.
enum class TFloorKind { Read, ReadFile, Write, WriteFile };
constexpr const char* FloorNames[] = {"read", "read-file", "write", "write-file"};

long long SchedstatNs(const std::string& path) {
    return std::atoll(ProcText(path).c_str());
}

bool ReadAll(int fd, std::uint8_t* into, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

int FloorMain(const std::string& kindName, const std::string& slave, const std::string& file,
              std::uint32_t length, const std::string& result) {
    int kind = 0;
    while (kind < 4 && kindName != FloorNames[kind])
        ++kind;
    if (kind == 4)
        return 2;
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 1;
    MakeRaw(fd);
    const auto k = static_cast<TFloorKind>(kind);
    const bool reads = k == TFloorKind::Read || k == TFloorKind::ReadFile;
    const int data = k == TFloorKind::Write ? -1
                     : reads                ? ::open(file.c_str(), O_RDONLY)
                             : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (k != TFloorKind::Write && data < 0)
        return 1;
    // The trivial Read floor's blocks, made before the exchange.
    TBytes made;
    std::vector<std::size_t> sizes;
    if (k == TFloorKind::Read) {
        TBytes bytes(length);
        if (::pread(data, bytes.data(), length, 0) != static_cast<ssize_t>(length))
            return 1;
        for (std::size_t at = 0; at < length; at += 128) {
            const std::size_t n = std::min<std::size_t>(128, length - at);
            made.push_back(static_cast<std::uint8_t>(n));
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                made.push_back(bytes[at + i]);
                sum = static_cast<std::uint8_t>(sum + bytes[at + i]);
            }
            made.push_back(sum);
            sizes.push_back(n + 2);
        }
    } else if (!reads) {
        for (std::size_t at = 0; at < length; at += WriteBlock)
            sizes.push_back(std::min(WriteBlock, length - at) + 2);
    }
    const std::string self = "/proc/self/schedstat";
    const long long cpu = SchedstatNs(self);
    // The host's pause before its echo, as qevw's exchange has it before the clock starts:
    // both begin on a machine that has just been idle for as long.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint8_t ready = 0x52;
    if (::write(fd, &ready, 1) != 1)
        return 1;
    std::uint8_t ack = 0;
    const std::uint8_t taken = 0x20, end = 0x00;
    bool ok = true;
    if (reads) {
        std::uint8_t request[4];
        ok = ReadAll(fd, request, sizeof request);
        if (k == TFloorKind::Read) {
            const std::uint8_t* next = made.data();
            for (std::size_t b = 0; ok && b < sizes.size(); next += sizes[b++])
                ok = ::write(fd, next, sizes[b]) == static_cast<ssize_t>(sizes[b]) &&
                     ::read(fd, &ack, 1) == 1;
        } else {
            static std::uint8_t ahead[16384];
            std::uint8_t block[130];
            std::size_t left = 0, used = 0;
            for (std::uint32_t wanted = length; ok && wanted > 0;) {
                if (used == left) {
                    const ssize_t n =
                        ::read(data, ahead, std::min<std::size_t>(wanted, sizeof ahead));
                    ok = n > 0;
                    left = n > 0 ? static_cast<std::size_t>(n) : 0;
                    used = 0;
                }
                const std::size_t n = std::min<std::size_t>(128, left - used);
                block[0] = static_cast<std::uint8_t>(n);
                std::uint8_t sum = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    block[1 + i] = ahead[used + i];
                    sum = static_cast<std::uint8_t>(sum + ahead[used + i]);
                }
                block[1 + n] = sum;
                used += n;
                wanted -= static_cast<std::uint32_t>(n);
                ok = ok && ::write(fd, block, n + 2) == static_cast<ssize_t>(n + 2) &&
                     ::read(fd, &ack, 1) == 1;
            }
        }
        ok = ok && ::write(fd, &end, 1) == 1;
    } else {
        std::uint8_t block[WriteBlock + 2];
        for (std::size_t b = 0; ok && b < sizes.size(); ++b) {
            ok = ReadAll(fd, block, sizes[b]);
            if (k == TFloorKind::WriteFile) {
                const std::size_t n = sizes[b] - 2;
                std::uint8_t sum = 0;
                for (std::size_t i = 0; i < n; ++i)
                    sum = static_cast<std::uint8_t>(sum + block[1 + i]);
                ok = ok && sum == block[1 + n] &&
                     ::write(data, block + 1, n) == static_cast<ssize_t>(n);
            }
            ok = ok && ::write(fd, &taken, 1) == 1;
        }
        std::uint8_t last[2];
        ok = ok && ReadAll(fd, last, 2) && last[0] == 0;
    }
    const long long used = SchedstatNs(self) - cpu;
    if (data >= 0)
        ::close(data);
    std::ofstream(result) << used << "\n";
    return ok ? 0 : 1;
}

struct TFloorRun {
    TTight tight;
    double cpuNsPerBlock = 0;
};

// One floor's round: its child on a fresh pty, the same tight pocket side as the program's.
// With strace set, the child runs under strace -c writing its counts there.
TFloorRun Floor(TFloorKind kind, const fs::path& root, const fs::path& file, const TBytes& payload,
                const std::string& strace = "") {
    TPty pty;
    const fs::path result = root / "floor-result";
    std::vector<std::string> argv;
    if (!strace.empty())
        argv = {"strace", "-c", "-o", strace};
    for (const std::string& a :
         {fs::read_symlink("/proc/self/exe").string(), std::string("--floor"),
          std::string(FloorNames[static_cast<int>(kind)]), pty.SlavePath, file.string(),
          std::to_string(payload.size()), result.string()})
        argv.push_back(a);
    TChildIo io = TChildIo::Files((root / "floor.out").string(), (root / "floor.err").string());
    io.session = true;
    TChild child(argv, {}, root.string(), io);
    std::uint8_t ready = 0;
    {
        const TWatchdog watchdog(30);
        if (::read(pty.Master, &ready, 1) != 1 || ready != 0x52)
            throw std::runtime_error("the floor did not start: " +
                                     ProcText((root / "floor.err").string()));
    }
    TFloorRun run;
    const bool reads = kind == TFloorKind::Read || kind == TFloorKind::ReadFile;
    if (reads) {
        run.tight =
            Checked(TightRead(pty.Master, static_cast<std::uint32_t>(payload.size()), payload));
    } else {
        run.tight = Checked(TightWrite(pty.Master, payload));
        const std::uint8_t end[2] = {0, 0};
        if (::write(pty.Master, end, 2) != 2)
            throw std::runtime_error("the floor's end block");
    }
    if (child.Wait(30s, 200us) != 0)
        throw std::runtime_error(std::string("the floor failed: ") +
                                 FloorNames[static_cast<int>(kind)]);
    if (kind == TFloorKind::WriteFile && ReadFile(file) != payload)
        throw std::runtime_error("the file floor's data differ");
    run.cpuNsPerBlock = static_cast<double>(SchedstatNs(result.string())) /
                        static_cast<double>(std::max<std::size_t>(run.tight.blocks, 1));
    return run;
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
            std::uint8_t ready = 0;
            {
                const TWatchdog watchdog(30);
                if (::read(pty.Master, &ready, 1) != 1 || ready != 0x52)
                    throw std::runtime_error("the peer through ser2net did not connect");
            }
            const auto bytes = [](std::size_t blocks, std::size_t size) {
                return static_cast<std::uint32_t>(blocks * size);
            };
            if (part == 0) {
                const std::uint32_t length = bytes(readBlocks, 128);
                f.read = length / Checked(TightRead(pty.Master, length, TBytes(length, 0))).seconds;
                // The end marker's answer, untimed: the peer waits for it as qevw's pocket
                // computer would, and ends only then.
                const std::uint8_t ack = 0x20;
                if (::write(pty.Master, &ack, 1) != 1)
                    throw std::runtime_error("the end marker's answer through ser2net");
            } else {
                const TBytes data(bytes(writeBlocks, WriteBlock), 0x5A);
                f.write = static_cast<double>(data.size()) /
                          Checked(TightWrite(pty.Master, data)).seconds;
            }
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
                InSession(TChildIo::Files((dir / "out.txt").string(), (dir / "err.txt").string())));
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
        const TBytes part(payload.begin(), payload.begin() + NetPayload);
        const TTight t = ProgramRead(pocket, 0, NetPayload, part, line.Master);
        pocket.Close(0);
        r.identical = r.identical && t.error.empty();
        reads.push_back(NetPayload / t.seconds);
        if (!pocket.Create(1, 0, 0x20, qevw::pocket::PackName("NETW.BIN")).ok)
            throw std::runtime_error("Create NETW.BIN through ser2net failed");
        const TTight w = ProgramWrite(pocket, 1, part, line.Master);
        r.identical = r.identical && w.error.empty();
        if (!pocket.Close(1).ok)
            throw std::runtime_error("Close after Write through ser2net failed");
        pocket.TakeLog();
        r.identical = r.identical && ReadFile(dirs[0] / "NETW.BIN") == part;
        fs::remove(dirs[0] / "NETW.BIN");
        writes.push_back(NetPayload / w.seconds);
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
            InSession(TChildIo::Descriptors(null, out, (root / "err.txt").string())));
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

// The on-CPU time of each of a process's threads (schedstat, ns), by thread id.
std::map<pid_t, long long> ThreadCpu(pid_t pid) {
    std::map<pid_t, long long> cpu;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        cpu[static_cast<pid_t>(std::atol(task.path().filename().c_str()))] =
            SchedstatNs((task.path() / "schedstat").string());
    return cpu;
}

struct TCpuSpan {
    pid_t busiest = 0; // the thread that ran most: the watcher, during a transfer
    double busiestNs = 0;
    double processNs = 0;
};
TCpuSpan CpuSpan(const std::map<pid_t, long long>& before,
                 const std::map<pid_t, long long>& after) {
    TCpuSpan span;
    for (const auto& [tid, ns] : after) {
        const auto was = before.find(tid);
        const double ran = static_cast<double>(ns - (was == before.end() ? 0 : was->second));
        span.processNs += ran;
        if (ran > span.busiestNs) {
            span.busiestNs = ran;
            span.busiest = tid;
        }
    }
    return span;
}

struct TProgramRun {
    TTight read, write;
    double readCpu = 0, writeCpu = 0;               // the watcher's, ns per block
    double readProcessCpu = 0, writeProcessCpu = 0; // all of qevw's threads
    pid_t watcher = 0;
};

// The program's round: Read of READ.BIN's first bytes (which 1), Write of the same bytes to a
// new file (which 2), each checked after, the threads' on-CPU time taken around each.
TProgramRun ProgramRound(TPocketDriver& pocket, int master, pid_t pid, const fs::path& dirA,
                         const TBytes& part, int which = 3) {
    TProgramRun run;
    const auto length = static_cast<std::uint32_t>(part.size());
    if ((which & 1) != 0) {
        if (!pocket.Open(0, 0, 1, qevw::pocket::PackName("READ.BIN")).ok)
            throw std::runtime_error("Open READ.BIN failed");
        const auto before = ThreadCpu(pid);
        run.read = Checked(ProgramRead(pocket, 0, length, part, master));
        const TCpuSpan span = CpuSpan(before, ThreadCpu(pid));
        pocket.Close(0);
        pocket.TakeLog();
        run.watcher = span.busiest;
        run.readCpu = span.busiestNs / static_cast<double>(run.read.blocks);
        run.readProcessCpu = span.processNs / static_cast<double>(run.read.blocks);
    }
    if ((which & 2) != 0) {
        if (!pocket.Create(1, 0, 0x20, qevw::pocket::PackName("WRITE.BIN")).ok)
            throw std::runtime_error("Create WRITE.BIN failed");
        const auto before = ThreadCpu(pid);
        run.write = Checked(ProgramWrite(pocket, 1, part, master));
        const TCpuSpan span = CpuSpan(before, ThreadCpu(pid));
        if (!pocket.Close(1).ok)
            throw std::runtime_error("Close after Write failed");
        pocket.TakeLog();
        if (ReadFile(dirA / "WRITE.BIN") != part)
            throw std::runtime_error("Write: the file's data differ");
        fs::remove(dirA / "WRITE.BIN"); // Create refuses a name that is there
        run.watcher = span.busiest;
        run.writeCpu = span.busiestNs / static_cast<double>(run.write.blocks);
        run.writeProcessCpu = span.processNs / static_cast<double>(run.write.blocks);
    }
    return run;
}

// Programs served side by side, each a qevw of its own (TServed) in a directory of its own,
// their rounds in turn so that the machine's other load falls on all alike: one entry per
// round in round order, so entry i of two cases is one pair.
struct TProgramCase {
    std::string name, path, ini;
    std::unique_ptr<TServed> served;
    std::vector<TProgramRun> runs;
    fs::path dir; // its qevw's, set when it starts
};

// Starts every case on payload (its READ.BIN), then rounds of Read and Write of it, each case
// first in an equal share of the rounds. Many short rounds resist the machine's other load
// better than a few long ones.
void InterleavedRounds(std::vector<TProgramCase>& cases, const fs::path& root,
                       const TBytes& payload, int rounds, const std::string& what) {
    for (TProgramCase& c : cases) {
        c.dir = root / (what + "-" + c.name);
        for (const char* d : {"a", "b", "c"})
            fs::create_directories(c.dir / d);
        WriteFile(c.dir / "a" / "READ.BIN", payload);
        c.served = std::make_unique<TServed>(c.path, c.dir, c.ini);
    }
    const std::size_t n = cases.size();
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            TProgramCase& c = cases[(static_cast<std::size_t>(r) + k) % n];
            Progress(Format("%s %s: Read and Write 1 MiB, round %d of %d", what.c_str(),
                            c.name.c_str(), r + 1, rounds));
            c.runs.push_back(ProgramRound(*c.served->Pocket, c.served->Line.Master,
                                          c.served->Qevw->Pid(), c.dir / "a", payload));
        }
    }
    for (TProgramCase& c : cases)
        c.served.reset();
}

// a[i] / b[i]: the ratio of each pair of rounds.
std::vector<double> PairedRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

double BytesPerSecond(const TTight& t, std::size_t bytes) {
    return static_cast<double>(bytes) / t.seconds;
}

// A case's figures, per round in round order ([0] Read, [1] Write), and its blocks' times.
struct TCaseSeries {
    std::vector<double> rate[2], cpu[2], roundTurnaround; // roundTurnaround: each round's median
    std::vector<double> turnaround, cycle;                // every block's
};
TCaseSeries SeriesOf(const TProgramCase& c, std::size_t bytes) {
    TCaseSeries s;
    for (const TProgramRun& run : c.runs) {
        s.rate[0].push_back(BytesPerSecond(run.read, bytes));
        s.rate[1].push_back(BytesPerSecond(run.write, bytes));
        s.cpu[0].push_back(run.readCpu);
        s.cpu[1].push_back(run.writeCpu);
        s.roundTurnaround.push_back(Median(run.read.turnaround));
        s.turnaround.insert(s.turnaround.end(), run.read.turnaround.begin(),
                            run.read.turnaround.end());
        s.cycle.insert(s.cycle.end(), run.write.cycle.begin(), run.write.cycle.end());
    }
    return s;
}

// Read and Write throughput and the turnaround with the line monitor closed, with its
// window open, and with its trace file written: three programs, their rounds interleaved so
// that the machine's other load falls on all alike.
void MonitorRows(const std::string& qevwPath, const fs::path& root, const TBytes& whole,
                 int rounds) {
    const TBytes payload(whole.begin(), whole.begin() + MonitorPayload);
    fs::create_directories(root / "trace-file");
    std::vector<TProgramCase> cases;
    cases.push_back({"closed", qevwPath, "", nullptr, {}, {}});
    cases.push_back({"open", qevwPath, "[Monitor]\nOpen=1\n", nullptr, {}, {}});
    cases.push_back({"trace file",
                     qevwPath,
                     "[Monitor]\nTraceFile=" + (root / "trace-file" / "trace.txt").string() + "\n",
                     nullptr,
                     {},
                     {}});
    InterleavedRounds(cases, root, payload, rounds, "monitor");
    const TCaseSeries closed = SeriesOf(cases[0], payload.size());
    Row("Monitor closed: Read 1 MiB, request to end", Rate(Median(closed.rate[0])));
    Row("Monitor closed: Write 1 MiB, request to end", Rate(Median(closed.rate[1])));
    Row("Monitor closed: turnaround ack -> next block, median",
        Format("%.1f us", Median(closed.roundTurnaround)));
    // Each against closed in the same round: the machine's load moves a median of rates more
    // than the monitor does.
    for (std::size_t i = 1; i < cases.size(); ++i) {
        const TCaseSeries s = SeriesOf(cases[i], payload.size());
        const char* name = cases[i].name.c_str();
        const double r = Median(PairedRatios(s.rate[0], closed.rate[0]));
        const double w = Median(PairedRatios(s.rate[1], closed.rate[1]));
        const double t = Median(PairedRatios(s.roundTurnaround, closed.roundTurnaround));
        Row(Format("Monitor %s: Read 1 MiB, request to end (/ closed, median of paired ratios)",
                   name),
            Rate(Median(s.rate[0])) + Format(" (%.3f)", r), ">= 0.95 of closed", Met(r >= 0.95));
        Row(Format("Monitor %s: Write 1 MiB, request to end (/ closed, median of paired ratios)",
                   name),
            Rate(Median(s.rate[1])) + Format(" (%.3f)", w), ">= 0.95 of closed", Met(w >= 0.95));
        Row(Format("Monitor %s: turnaround median (/ closed, median of paired ratios)", name),
            Format("%.1f us (%.3f)", Median(s.roundTurnaround), t), "<= 1.05 of closed",
            Met(t <= 1.05));
    }
}

// This build against another (an earlier commit's qevw): both served side by side, with a
// second copy of this one, their rounds in turn. The machine's load moves a single figure
// more than most changes do; a ratio per pair of rounds does not move with it, and the
// copy's ratio shows how far two runs of the same program differ here.
void AgainstRows(const std::string& qevwPath, const std::string& otherPath, const fs::path& root,
                 const TBytes& whole, int rounds) {
    const TBytes payload(whole.begin(), whole.begin() + PairedPayload);
    std::vector<TProgramCase> cases;
    cases.push_back({"this", qevwPath, "", nullptr, {}, {}});
    cases.push_back({"copy", qevwPath, "", nullptr, {}, {}});
    cases.push_back({"other", otherPath, "", nullptr, {}, {}});
    InterleavedRounds(cases, root, payload, rounds, "against");
    const TCaseSeries self = SeriesOf(cases[0], payload.size());
    const TCaseSeries copy = SeriesOf(cases[1], payload.size());
    const TCaseSeries other = SeriesOf(cases[2], payload.size());
    const char* directions[2] = {"Read", "Write"};
    for (int d = 0; d < 2; ++d) {
        const std::vector<double> against = PairedRatios(self.rate[d], other.rate[d]);
        const std::vector<double> noise = PairedRatios(self.rate[d], copy.rate[d]);
        Row(Format("Against %s: %s 1 MiB, this / that, median of %zu paired ratios (min - max)",
                   otherPath.c_str(), directions[d], against.size()),
            Format("%.3f (%.2f - %.2f)", Median(against), Min(against), Max(against)));
        Row(Format("Against: %s, this / a second copy of this (the noise)", directions[d]),
            Format("%.3f (%.2f - %.2f)", Median(noise), Min(noise), Max(noise)));
        Row(Format("Against: %s on-CPU time per block, watcher (schedstat, medians): this; that",
                   directions[d]),
            Format("%.2f us; %.2f us", Median(self.cpu[d]) / 1000, Median(other.cpu[d]) / 1000));
    }
    Row("Against: Read turnaround median, this; that",
        Format("%.1f us; %.1f us", Median(self.turnaround), Median(other.turnaround)));
    Row("Against: Write cycle median, this; that",
        Format("%.1f us; %.1f us", Median(self.cycle), Median(other.cycle)));
}

// The figures of the paired rounds: [who][direction], who 0 qevw, 1 the trivial floor, 2 the
// file floor; one entry per round in round order, so entry i of each side is one pair.
struct TSides {
    std::vector<double> rate[3][2], cpu[3][2], processCpu[2], turnaround[3], cycle[3];
    void Add(int who, const TTight& read, const TTight& write, double readCpu, double writeCpu) {
        cycle[who].insert(cycle[who].end(), write.cycle.begin(), write.cycle.end());
        rate[who][0].push_back(BytesPerSecond(read, PairedPayload));
        rate[who][1].push_back(BytesPerSecond(write, PairedPayload));
        cpu[who][0].push_back(readCpu);
        cpu[who][1].push_back(writeCpu);
        turnaround[who].insert(turnaround[who].end(), read.turnaround.begin(),
                               read.turnaround.end());
    }
    std::vector<double> Ratios(int direction, int floor) const {
        return PairedRatios(rate[0][direction], rate[floor][direction]);
    }
};

bool HasStrace() {
    return std::system("command -v strace >/dev/null 2>&1") == 0;
}

// strace -c's table: the calls of each system call, and their total under "total".
std::vector<std::pair<std::string, long>> StraceCounts(const fs::path& file) {
    std::vector<std::pair<std::string, long>> counts;
    std::istringstream lines(ProcText(file.string()));
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        // % time, seconds, usecs/call, calls, [errors,] name
        if (f.size() >= 5 && std::isdigit(static_cast<unsigned char>(f[3][0])) &&
            std::isdigit(static_cast<unsigned char>(f[0][0])))
            counts.emplace_back(f.back(), std::atol(f[3].c_str()));
    }
    return counts;
}

// "4.06: read 2.00, write 1.00, ...": the total per block and each call of 0.05 or more.
std::string PerBlock(const std::vector<std::pair<std::string, long>>& counts, std::size_t blocks) {
    const auto n = static_cast<double>(std::max<std::size_t>(blocks, 1));
    std::string total = "no table", parts;
    for (const auto& [name, calls] : counts) {
        const double each = static_cast<double>(calls) / n;
        if (name == "total")
            total = Format("%.2f", each);
        else if (each >= 0.05)
            parts += (parts.empty() ? "" : ", ") + name + Format(" %.2f", each);
    }
    return total + ": " + parts;
}

// One of the program's transfers with strace -c attached to its watcher thread alone.
std::string StracedProgram(pid_t watcher, const fs::path& counts, const fs::path& root,
                           const std::function<TTight()>& round) {
    const fs::path err = root / "strace.err";
    TChild strace({"strace", "-c", "-o", counts.string(), "-p", std::to_string(watcher)}, {}, "",
                  TChildIo::Files((root / "strace.out").string(), err.string()));
    if (!qevw::testsupport::WaitFor(
            [&] { return ProcText(err.string()).find("attached") != std::string::npos; }, 10s))
        throw std::runtime_error("strace did not attach: " + ProcText(err.string()));
    const TTight t = round();
    strace.Signal(SIGINT);
    strace.Wait(10s);
    return PerBlock(StraceCounts(counts), t.blocks);
}

int Run(const std::string& qevwPath, int idleSeconds, int rounds, const std::string& otherPath) {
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

    TPty line;
    std::ofstream(root / "QevW.Ini")
        << "[Qev on Win32]\nDir-A=" << dirs[0].string() << "\nDir-B=" << dirs[1].string()
        << "\nDir-C=" << dirs[2].string() << "\n[Comm]\nPort=1\nBaudRate=460800\nParity=0\n"
        << "[Devices]\nCOM1=" << line.SlavePath << "\n";
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = ::open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    TChild qevw({qevwPath}, {"QT_QPA_PLATFORM=offscreen"}, root.string(),
                InSession(TChildIo::Descriptors(null, out, (root / "err.txt").string())));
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

    // 1, 2: Read and Write in paired rounds. In each round the program and both floors take
    // turns (each first in a third of the rounds), so that load that changes from minute to
    // minute falls on a pair alike; the ratios are per round, their median and spread shown.
    const TBytes part(payload.begin(), payload.begin() + PairedPayload);
    const fs::path floorRead = root / "floor-read.bin", floorWrite = root / "floor-write.bin";
    WriteFile(floorRead, part);
    TSides sides;
    const int paired = std::max(5 * rounds, 15);
    pid_t watcher = 0;
    for (int r = 0; r < paired; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int who = (r + k) % 3;
            Progress(Format("paired round %d of %d: %s", r + 1, paired,
                            who == 0   ? "qevw"
                            : who == 1 ? "trivial floor"
                                       : "file floor"));
            if (who == 0) {
                const TProgramRun run =
                    ProgramRound(pocket, line.Master, qevw.Pid(), dirs[0], part);
                sides.Add(0, run.read, run.write, run.readCpu, run.writeCpu);
                sides.processCpu[0].push_back(run.readProcessCpu);
                sides.processCpu[1].push_back(run.writeProcessCpu);
                watcher = run.watcher;
            } else {
                const TFloorRun read = Floor(who == 1 ? TFloorKind::Read : TFloorKind::ReadFile,
                                             root, floorRead, part);
                const TFloorRun write = Floor(who == 1 ? TFloorKind::Write : TFloorKind::WriteFile,
                                              root, floorWrite, part);
                sides.Add(who, read.tight, write.tight, read.cpuNsPerBlock, write.cpuNsPerBlock);
            }
        }
    }
    // System calls per block: one more round of each under strace -c (slowed, not timed).
    std::string calls[3][2];
    if (HasStrace()) {
        Progress("system calls per block (strace -c)");
        const fs::path counts = root / "strace.txt";
        for (int d = 0; d < 2; ++d) {
            calls[0][d] = StracedProgram(watcher, counts, root, [&] {
                return d == 0
                           ? ProgramRound(pocket, line.Master, qevw.Pid(), dirs[0], part, 1).read
                           : ProgramRound(pocket, line.Master, qevw.Pid(), dirs[0], part, 2).write;
            });
            for (int f = 1; f <= 2; ++f) {
                const TFloorKind kind = d == 0
                                            ? (f == 1 ? TFloorKind::Read : TFloorKind::ReadFile)
                                            : (f == 1 ? TFloorKind::Write : TFloorKind::WriteFile);
                const TFloorRun run =
                    Floor(kind, root, d == 0 ? floorRead : floorWrite, part, counts.string());
                calls[f][d] = PerBlock(StraceCounts(counts), run.tight.blocks);
            }
        }
    } else {
        for (auto& side : calls)
            side[0] = side[1] = "strace not installed";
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
    TNetRates net;
    std::string netFailure; // the other figures are still worth their rows
    try {
        for (int r = 0; r < rounds; ++r) {
            const TNetFloors f = Ser2netFloors(root, NetPayload / 128, NetPayload / WriteBlock);
            netReadFloors.push_back(f.read);
            netWriteFloors.push_back(f.write);
        }
        net = ThroughSer2net(qevwPath, root, dirs, payload, rounds);
    } catch (const std::exception& e) {
        netFailure = e.what();
        Progress("through ser2net: " + netFailure);
    }
    const double netReadFloor = Median(netReadFloors), netWriteFloor = Median(netWriteFloors);
    if (!netFailure.empty())
        Row("Through ser2net", "failed: " + netFailure, "-", "NOT met");

    const double zr = Median(zRead), zw = Median(zWrite);
    const char* names[3] = {"qevw", "trivial floor", "file floor"};
    const char* directions[2] = {"Read", "Write"};
    for (int d = 0; d < 2; ++d) {
        for (int w = 0; w < 3; ++w)
            Row(Format("%s 1 MiB, %s (%s), median of %d rounds", directions[d], names[w],
                       d == 0 ? "request to end marker" : "first block to last ack", paired),
                Rate(Median(sides.rate[w][d])));
        for (int f = 1; f <= 2; ++f) {
            const std::vector<double> ratios = sides.Ratios(d, f);
            const double m = Median(ratios);
            // The floor that does the same exchange: a Read host sends what it read 16 KiB
            // ahead, so the trivial floor's made blocks cost it next to nothing; a Write host
            // answers 0x20 only once the block is in the file, which the trivial floor skips.
            const bool goal = f == (d == 0 ? 1 : 2);
            Row(Format("%s: qevw / %s, median of %zu paired ratios (min - max)", directions[d],
                       names[f], ratios.size()),
                Format("%.2f (%.2f - %.2f)", m, Min(ratios), Max(ratios)), goal ? ">= 0.95" : "-",
                goal ? Met(m >= 0.95) : "-");
        }
    }
    Row("Read / ZMODEM, same direction (qevw's rate above; ZMODEM 4 MiB, its start-up included)",
        Format("%.2f", Median(sides.rate[0][0]) / zr));
    Row("Write / ZMODEM, same direction", Format("%.2f", Median(sides.rate[0][1]) / zw));
    Row("ZMODEM 4 MiB host to pocket; pocket to host (sz and rz on a pty pair)",
        Format("%.2f MB/s; %.2f MB/s", zr / 1e6, zw / 1e6));
    // Every timed loop checked its data after it ended: a difference stopped the run.
    Row("Data byte-identical after every transfer (checked after each timed loop)",
        zIdentical ? "yes" : "NO (ZMODEM)", "yes", Met(zIdentical));
    const std::vector<double>& tq = sides.turnaround[0];
    const std::vector<double>& tf = sides.turnaround[1];
    const std::vector<double>& tff = sides.turnaround[2];
    const double tMedian = Median(tq), tP99 = Percentile(tq, 0.99);
    const double bareMedian = Median(tf), bareP99 = Percentile(tf, 0.99);
    Row(Format("Read turnaround ack -> next block, median; 99th percentile: qevw (%zu blocks)",
               tq.size()),
        Format("%.1f us; %.1f us", tMedian, tP99));
    Row("Read turnaround: trivial floor; file floor (median; 99th percentile)",
        Format("%.1f us; %.1f us / %.1f us; %.1f us", bareMedian, bareP99, Median(tff),
               Percentile(tff, 0.99)));
    Row("Turnaround median minus the trivial floor's", Format("%+.1f us", tMedian - bareMedian),
        "<= 3 us", Met(tMedian - bareMedian <= 3));
    Row("Write cycle block -> its ack, median: qevw; trivial floor; file floor",
        Format("%.1f us; %.1f us; %.1f us", Median(sides.cycle[0]), Median(sides.cycle[1]),
               Median(sides.cycle[2])));
    Row("Turnaround 99th percentile / the trivial floor's", Format("%.2f", tP99 / bareP99), "<= 2",
        Met(tP99 <= 2 * bareP99));
    for (int d = 0; d < 2; ++d) {
        Row(Format("%s: on-CPU time per block, qevw's watcher (whole qevw) / trivial floor / file "
                   "floor (schedstat, medians)",
                   directions[d]),
            Format("%.2f us (%.2f us) / %.2f us / %.2f us", Median(sides.cpu[0][d]) / 1000,
                   Median(sides.processCpu[d]) / 1000, Median(sides.cpu[1][d]) / 1000,
                   Median(sides.cpu[2][d]) / 1000));
        for (int w = 0; w < 3; ++w)
            Row(Format("%s: system calls per block, %s%s (strace -c)", directions[d], names[w],
                       w == 0 ? "'s watcher" : ""),
                calls[w][d]);
    }
    // Through ser2net the rates are far below the line's, so kB/s.
    const auto kB = [](double bytesPerSecond) { return Format("%.1f kB/s", bytesPerSecond / 1e3); };
    Row("Read 64 KiB through ser2net (rfc2217 on loopback), request to end", kB(net.read));
    Row("Write 64 KiB through ser2net (rfc2217 on loopback), request to end", kB(net.write));
    Row("Data byte-identical through ser2net", net.identical ? "yes" : "NO", "yes",
        Met(net.identical));
    Row("ser2net stop-and-wait floor as Read (trivial peer on rfc2217://)", kB(netReadFloor));
    Row("ser2net stop-and-wait floor as Write (trivial peer on rfc2217://)", kB(netWriteFloor));
    Row("Read through ser2net / its floor", Format("%.2f", net.read / netReadFloor));
    Row("Write through ser2net / its floor", Format("%.2f", net.write / netWriteFloor));
    Row("Through ser2net / local pty (Read; Write)",
        Format("%.3f; %.3f", net.read / Median(sides.rate[0][0]),
               net.write / Median(sides.rate[0][1])));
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
    if (!otherPath.empty()) {
        Progress("this build against " + otherPath);
        AgainstRows(qevwPath, otherPath, root, payload, std::max(5 * rounds, 15));
    }

    for (const TRow& r : Rows)
        std::printf("%s\t%s\t%s\t%s\n", r.figure.c_str(), r.measured.c_str(), r.goal.c_str(),
                    r.verdict.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <qevw> [idle seconds] [rounds] [another qevw]\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--floor") // a floor's child, started by linebench itself
        return argc == 7 ? FloorMain(argv[2], argv[3], argv[4],
                                     static_cast<std::uint32_t>(std::atol(argv[5])), argv[6])
                         : 2;
    const int idle = argc > 2 ? std::atoi(argv[2]) : 30;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    ::signal(SIGPIPE, SIG_IGN);
    try {
        // The program starts in a directory of its own.
        return Run(fs::absolute(argv[1]).string(), idle, rounds,
                   argc > 4 ? fs::absolute(argv[4]).string() : std::string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linebench: %s\n", e.what());
        return 1;
    }
}
