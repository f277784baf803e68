// The real program, twice, in two configurations that must not change a byte on the line:
// the same seeded stream of mostly valid commands goes to each over its own line, and every
// reply byte and every file the drives hold at the end must be the same.
//
// A short stream by default; QEVW_DIFF_COMMANDS sets the length and QEVW_DIFF_SEED the seed
// (both printed, so a failing run can be replayed).
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qevw::pocket::EPocketLineError;
using qevw::pocket::EPocketTimeOut;
using qevw::pocket::TBytes;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TLoopbackPeer;
using qevw::testsupport::WaitFor;

// Every name fits 8+3 and stays so through Create and Rename: the listing is the same with
// aliases on or off. Names of the files each drive starts with (with '?' where the path
// ignores it), patterns, and names only Create and Rename make.
const std::vector<std::string> OnDrive[] = {
    {"T2001   TXT", "N2         ", "F04     BIN", "readme  txt", "DATA    BIN", ".hidden    ",
     "T2001 ??TXT", "N2        ?", "F04   ? BIN", "readme ?txt"},
    {"LOG     TXT", "B1      BIN", "LOG ??  TXT"},
    {}};
const std::vector<std::string> Patterns = {"????????TXT", "???????????", "DATA    B?N",
                                           "T200?   TXT", "README  TXT", "data    bin",
                                           "?2         ", "B?      BIN"};
const std::vector<std::string> NewNames = {"NEW1    TXT", "new2    dat", "OUT     BIN",
                                           "T2002   TXT", "LONGNAMETXT", "s?a?t     ?",
                                           "NEW?    TXT", "SUB        ", "INNER   TXT"};

enum class TKind {
    Open,
    Create,
    Close,
    Write,
    Read,
    Seek,
    ReadByte,
    ReadWord,
    WriteByte,
    Information,
    Attribute,
    Search,
    Rename,
    Delete,
    DiskFree,
    Initialize
};

struct TCommand {
    TKind kind = TKind::DiskFree;
    std::uint8_t slot = 0;
    std::uint8_t drive = 0;
    std::uint8_t mode = 0; // Open: low two bits
    std::uint8_t highBits =
        0;                  // Open: bits that must not count, for the configuration that adds them
    std::uint8_t sub = 0;   // Information, Attribute, Search; Seek's origin; Read's code
    std::uint8_t value = 0; // Write Byte's data, Create's attribute
    std::uint32_t number = 0;   // length, offset, start
    std::size_t refused = 1000; // Read: the block answered 0x21
    std::string name, other;    // packed names; Initialize's text in name
    TBytes data;
    qevw::pocket::TWriteOptions options;
};

std::string Describe(const TCommand& c) {
    const char* kinds[] = {"Open",     "Create",   "Close",     "Write",      "Read",      "Seek",
                           "ReadByte", "ReadWord", "WriteByte", "Infomation", "Attribute", "Search",
                           "Rename",   "Delete",   "DiskFree",  "Initialize"};
    return std::string(kinds[static_cast<int>(c.kind)]) + " slot " + std::to_string(c.slot) +
           " drive " + std::to_string(c.drive) + " mode " + std::to_string(c.mode) + " sub " +
           std::to_string(c.sub) + " number " + std::to_string(c.number) + " '" + c.name + "' '" +
           c.other + "' " + std::to_string(c.data.size()) + " bytes";
}

// The stream: mostly frames a pocket computer sends, on four slots and the names above, so
// that handles, blocks, searches, renames and deletes all meet the files of earlier steps.
// Much of it is scenes on one handle (an Open or Create, a few handle commands, a Close)
// between commands sent alone.
std::vector<TCommand> MakeStream(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::uint64_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto byte = [&](std::uint64_t n) { return static_cast<std::uint8_t>(rng() % n); };
    const auto from = [&](const std::vector<std::string>& names) {
        return names.empty() ? NewNames[pick(NewNames.size())] : names[pick(names.size())];
    };
    // A name that mostly leads somewhere: on the drive, else a pattern or a new name.
    const auto name = [&](std::uint8_t drive, TKind kind) {
        const std::uint32_t roll = pick(20);
        if (kind == TKind::Search)
            return roll < 12 ? from(Patterns) : from(OnDrive[drive]);
        if (kind == TKind::Create)
            return roll < 14 ? from(NewNames) : from(OnDrive[drive]);
        return roll < 14 ? from(OnDrive[drive]) : roll < 17 ? from(Patterns) : from(NewNames);
    };
    const auto make = [&](TKind kind, std::uint8_t slot) {
        TCommand c;
        c.kind = kind;
        c.slot = slot;
        const std::uint32_t d = pick(20);
        c.drive = d < 15 ? 0 : d < 19 ? 1 : 2;
        c.name = name(c.drive, kind);
        c.other = pick(10) < 7 ? from(NewNames) : name(c.drive, kind);
        switch (c.kind) {
        case TKind::Open: {
            const std::uint8_t modes[] = {3, 3, 3, 1, 1, 2, 2, 0};
            c.mode = modes[pick(std::size(modes))];
            c.highBits = static_cast<std::uint8_t>((1 + pick(63)) << 2);
            break;
        }
        case TKind::Create:
            c.value = pick(6) == 0 ? 0x21 : 0x20; // now and then a read-only file
            break;
        case TKind::Write:
            c.data.resize(pick(6) == 0 ? pick(8) : 1 + pick(700));
            for (auto& b : c.data)
                b = byte(256);
            c.options.blockSize = pick(3) == 0 ? 1 + pick(239) : 239;
            if (pick(4) == 0)
                c.options.corruptFirstTry.insert(pick(3));
            c.options.endChecksum = byte(256);
            break;
        case TKind::Read:
            c.sub = pick(3) == 0 ? protocol::Frame::Verify : protocol::Frame::Read;
            c.number = pick(5) == 0 ? pick(4) : pick(2500);
            c.refused = pick(5) == 0 ? pick(4) : 1000;
            break;
        case TKind::Seek:
            c.sub = pick(20) == 0 ? 3 : byte(3);
            c.number = c.sub == 1 ? (pick(2) == 0 ? pick(300) : 0x1000000 - 1 - pick(300))
                                  : pick(c.sub == 0 ? 2500 : 400);
            break;
        case TKind::WriteByte:
            c.value = byte(256);
            break;
        case TKind::Information:
            c.sub = pick(10) == 0 ? 2 : byte(2);
            break;
        case TKind::Attribute:
            c.sub = byte(2);
            break;
        case TKind::Search: {
            const std::uint8_t subs[] = {0x00, 0x01, 0x80, 0x81};
            c.sub = subs[pick(4)];
            c.number = pick(4) == 0 ? pick(12) : pick(4);
            break;
        }
        case TKind::Initialize: {
            // Moves inside the drives' trees only; every configuration confines them.
            const char* texts[] = {"SUB", "..", ".", "SUB/..", "NOWHERE", "B:", "A:"};
            c.name = texts[pick(std::size(texts))];
            break;
        }
        default:
            break;
        }
        return c;
    };
    const TKind onHandle[] = {TKind::Write, TKind::Write,      TKind::Read,     TKind::Read,
                              TKind::Seek,  TKind::ReadByte,   TKind::ReadWord, TKind::WriteByte,
                              TKind::Seek,  TKind::Information};
    // Alone: mostly the drive commands, which scenes do not send.
    const TKind alone[] = {
        TKind::Search,    TKind::Search,    TKind::Search,      TKind::Search, TKind::Rename,
        TKind::Rename,    TKind::Rename,    TKind::Delete,      TKind::Delete, TKind::Delete,
        TKind::Attribute, TKind::Attribute, TKind::Information, TKind::Close,  TKind::Open,
        TKind::Create,    TKind::DiskFree,  TKind::Initialize,  TKind::Write,  TKind::Read,
        TKind::Seek};
    std::vector<TCommand> stream;
    while (stream.size() < count) {
        const std::uint8_t slot = byte(4);
        if (pick(2) == 0) {
            stream.push_back(make(pick(4) == 0 ? TKind::Create : TKind::Open, slot));
            for (std::uint32_t n = 1 + pick(4); n > 0; --n)
                stream.push_back(make(onHandle[pick(std::size(onHandle))], slot));
            if (pick(5) != 0)
                stream.push_back(make(TKind::Close, slot));
        }
        stream.push_back(make(alone[pick(std::size(alone))], slot));
    }
    stream.resize(count);
    return stream;
}

TBytes Run(TPocketDriver& pocket, const TCommand& c, bool highBits) {
    switch (c.kind) {
    case TKind::Open:
        return pocket.Open(c.slot, c.drive, highBits ? c.mode | c.highBits : c.mode, c.name).reply;
    case TKind::Create:
        return pocket.Create(c.slot, c.drive, c.value, c.name).reply;
    case TKind::Close:
        return pocket.Close(c.slot).reply;
    case TKind::Write:
        return pocket.Write(c.slot, c.data, c.options).reply;
    case TKind::Read:
        return pocket
            .Read(c.slot, c.number, c.sub,
                  [&](std::size_t block) {
                      return block == c.refused ? protocol::Frame::BlockAgain
                                                : protocol::Frame::BlockTaken;
                  })
            .reply;
    case TKind::Seek:
        return pocket.Seek(c.slot, c.sub, c.number).reply;
    case TKind::ReadByte:
        return pocket.ReadByte(c.slot).reply;
    case TKind::ReadWord:
        return pocket.ReadWord(c.slot).reply;
    case TKind::WriteByte:
        return pocket.WriteByte(c.slot, c.value).reply;
    case TKind::Information:
        return pocket.Information(c.slot, c.sub).reply;
    case TKind::Attribute: {
        TBytes reply = pocket.Attribute(c.drive, c.sub, c.name).reply;
        // The time and date of a file written during the run are the host clock's, which
        // two runs side by side may read on either side of a two-second step.
        if (c.sub == 0 && reply.size() == 10)
            std::fill(reply.begin() + 3, reply.begin() + 7, 0);
        return reply;
    }
    case TKind::Search:
        return pocket.Search(c.drive, c.sub, static_cast<std::uint16_t>(c.number), c.name).reply;
    case TKind::Rename:
        return pocket.Rename(c.drive, c.name, c.other).reply;
    case TKind::Delete:
        return pocket.Delete(c.drive, c.name).reply;
    case TKind::DiskFree:
        return pocket.DiskFree(c.drive).reply;
    case TKind::Initialize:
        return pocket.Initialize(c.drive, c.name).reply;
    }
    return {};
}

struct TConfig {
    std::string names = "Aliases=1\nIgnoreCase=0\n"; // the [Names] section
    bool monitor = false;                            // the monitor open, with a trace file
    bool socket = false;                             // socket:// to a loopback peer
    bool highBits = false; // Open's access byte with bits that do not count
};

struct TOutcome {
    std::vector<TBytes> replies;
    std::map<std::string, std::string> files; // under the drives, by relative path
    std::string problem;                      // what went wrong outside the stream
    std::string trace;
    std::string err;
};

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The drives' directories as the stream begins: names that all fit 8+3.
void SeedDrives(const std::string& dir) {
    for (const char* d : {"a", "b", "c", "a/SUB"})
        fs::create_directory(dir + "/" + d);
    std::string data;
    for (int i = 0; i < 1500; ++i)
        data.push_back(static_cast<char>(i * 7 + i / 13));
    WriteFile(dir + "/a/T2001.TXT", "T2001 the first file");
    WriteFile(dir + "/a/N2", "no extension");
    WriteFile(dir + "/a/F04.BIN", std::string(300, '\x04'));
    WriteFile(dir + "/a/readme.txt", "read me, in lower case");
    WriteFile(dir + "/a/DATA.BIN", data);
    WriteFile(dir + "/a/.hidden", "hidden");
    WriteFile(dir + "/a/SUB/INNER.TXT", "inside");
    WriteFile(dir + "/b/LOG.TXT", "log of drive B:");
    WriteFile(dir + "/b/B1.BIN", data.substr(0, 700));
}

std::map<std::string, std::string> DriveFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const char* d : {"a", "b", "c"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir + "/" + d, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string relative = fs::relative(it->path(), dir).string();
            files[relative] = it->is_directory() ? "<directory>" : ReadAll(it->path());
        }
    }
    return files;
}

// One run of the real program over the whole stream.
TOutcome RunProgram(const TConfig& config, const std::vector<TCommand>& stream) {
    TOutcome outcome;
    std::string tmpl = "/tmp/qevw-differential-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        outcome.problem = "no temporary directory";
        return outcome;
    }
    const std::string dir = tmpl;
    SeedDrives(dir);
    TPtyPair pty;
    TLoopbackPeer peer;
    termios t{};
    ::tcgetattr(pty.Master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty.Master, TCSANOW, &t);
    std::string ini = "[Devices]\nCOM1=" + (config.socket ? peer.Url() : pty.SlavePath) +
                      "\n[Qev on Win32]\nDir-A=" + dir + "/a\nDir-B=" + dir + "/b\nDir-C=" + dir +
                      "/c\n[Drives]\nConfine=1\n[Names]\n" + config.names;
    if (config.monitor)
        ini += "[Monitor]\nOpen=1\nTraceFile=" + dir + "/line.trace\n";
    WriteFile(dir + "/QevW.Ini", ini);
    {
        TChild qevw({QEVW_PATH}, {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"}, dir,
                    TChildIo::Files(dir + "/out.txt", dir + "/err.txt"));
        const bool connected =
            config.socket ? peer.Accept(10s) : WaitFor([&] { return qevw.Holds(pty.SlavePath); });
        TPocketDriver pocket(config.socket ? peer.Fd() : pty.Master);
        if (!connected || !FirstContact(pocket)) {
            outcome.problem = "the program never answered";
        } else {
            pocket.TakeLog();
            for (const TCommand& c : stream) {
                try {
                    outcome.replies.push_back(Run(pocket, c, config.highBits));
                } catch (const EPocketTimeOut&) {
                    // Kept as what came, marked; the next command finds the line in step.
                    TBytes got = pocket.TakeLog();
                    got.insert(got.begin(), {0xEE, 0xEE, 0xEE});
                    outcome.replies.push_back(got);
                    FirstContact(pocket);
                } catch (const EPocketLineError& e) {
                    outcome.problem = e.what();
                    break;
                }
                pocket.TakeLog();
            }
        }
        qevw.Signal(SIGTERM);
        if (qevw.Wait() != 0)
            outcome.problem += " the program did not end cleanly";
    }
    outcome.files = DriveFiles(dir);
    outcome.trace = ReadAll(dir + "/line.trace");
    outcome.err = ReadAll(dir + "/err.txt");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return outcome;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : otherwise;
}

std::string Hex(const TBytes& bytes) {
    std::string out;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

// The files that are not the same in both, each with its sizes and where they part.
std::string FilesDiffer(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::map<std::string, std::pair<const std::string*, const std::string*>> both;
    for (const auto& [path, text] : a)
        both[path].first = &text;
    for (const auto& [path, text] : b)
        both[path].second = &text;
    std::string out;
    for (const auto& [path, texts] : both) {
        const auto [x, y] = texts;
        if (x != nullptr && y != nullptr && *x == *y)
            continue;
        out += path + ": ";
        if (x == nullptr || y == nullptr) {
            out += x == nullptr ? "only in the second\n" : "only in the first\n";
            continue;
        }
        std::size_t at = 0;
        while (at < x->size() && at < y->size() && (*x)[at] == (*y)[at])
            ++at;
        out += std::to_string(x->size()) + " and " + std::to_string(y->size()) +
               " bytes, the same up to " + std::to_string(at) + "\n";
    }
    return out;
}

// The kinds of success the stream never reached in a run, by name.
std::string Missed(const std::vector<TCommand>& stream, const std::vector<TBytes>& replies) {
    bool opened = false, written = false, read = false, found = false, renamed = false,
         deleted = false;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const TBytes& r = replies[i];
        switch (stream[i].kind) {
        case TKind::Open:
            opened = opened || r == TBytes{0x21, 0x21};
            break;
        case TKind::Write:
            written = written ||
                      (r.size() > 1 &&
                       std::find(r.begin() + 1, r.end(), protocol::Frame::BlockTaken) != r.end());
            break;
        case TKind::Read:
            read = read || r.size() > 3;
            break;
        case TKind::Search:
            found = found || (r.size() > 1 && r[1] == protocol::Frame::Search);
            break;
        case TKind::Rename:
            renamed = renamed || r == TBytes{0x2D, 0x2D};
            break;
        case TKind::Delete:
            deleted = deleted || r == TBytes{0x2E, 0x2E};
            break;
        default:
            break;
        }
    }
    std::string missed;
    for (const auto& [reached, what] :
         {std::pair{opened, "Open"}, std::pair{written, "Write"}, std::pair{read, "Read"},
          std::pair{found, "Search"}, std::pair{renamed, "Rename"}, std::pair{deleted, "Delete"}})
        if (!reached)
            missed += std::string(what) + " ";
    return missed;
}

// Runs both configurations side by side on the same stream and compares what came back.
void ExpectSameBytes(const TConfig& first, const TConfig& second) {
    const std::uint64_t seed = EnvNumber("QEVW_DIFF_SEED", 20);
    const std::size_t count = EnvNumber("QEVW_DIFF_COMMANDS", 48);
    const std::string replay =
        "QEVW_DIFF_SEED=" + std::to_string(seed) + " QEVW_DIFF_COMMANDS=" + std::to_string(count);
    std::printf("%s\n", replay.c_str());
    SCOPED_TRACE(replay);
    const std::vector<TCommand> stream = MakeStream(seed, count);
    TOutcome a;
    std::thread other([&] { a = RunProgram(first, stream); });
    const TOutcome b = RunProgram(second, stream);
    other.join();
    ASSERT_EQ(a.problem, "") << a.err;
    ASSERT_EQ(b.problem, "") << b.err;
    ASSERT_EQ(a.replies.size(), stream.size());
    ASSERT_EQ(b.replies.size(), stream.size());
    // A comparison of refusals alone would show little: the stream must have opened files,
    // moved blocks both ways, found names, renamed and deleted.
    std::string missed = Missed(stream, a.replies);
    EXPECT_EQ(missed, "") << "the stream never reached these; take a longer one or another seed";
    int differences = 0;
    for (std::size_t i = 0; i < stream.size() && differences < 3; ++i) {
        if (a.replies[i] != b.replies[i]) {
            ++differences;
            ADD_FAILURE() << "command " << i << ": " << Describe(stream[i])
                          << "\n  first:  " << Hex(a.replies[i])
                          << "\n  second: " << Hex(b.replies[i]);
        }
    }
    EXPECT_EQ(FilesDiffer(a.files, b.files), "");
    if (first.monitor) {
        EXPECT_NE(a.trace, "") << "the monitor recorded nothing";
    }
}

TEST(DifferentialTest, TheMonitorWithATraceFileChangesNoByte) {
    TConfig monitor;
    monitor.monitor = true;
    ExpectSameBytes(monitor, TConfig{});
}

TEST(DifferentialTest, AliasesChangeNoByteWhereEveryNameFits) {
    TConfig off;
    off.names = "Aliases=0\nIgnoreCase=0\n";
    ExpectSameBytes(TConfig{}, off);
}

TEST(DifferentialTest, AliasesChangeNoByteWhereEveryNameFitsIgnoringCase) {
    TConfig on, off;
    on.names = "Aliases=1\nIgnoreCase=1\n";
    off.names = "Aliases=0\nIgnoreCase=1\n";
    ExpectSameBytes(on, off);
}

TEST(DifferentialTest, ASocketLineChangesNoByte) {
    TConfig socket;
    socket.socket = true;
    ExpectSameBytes(TConfig{}, socket);
}

TEST(DifferentialTest, BitsOfOpensAccessByteAboveTheLowTwoChangeNoByte) {
    TConfig high;
    high.highBits = true;
    ExpectSameBytes(TConfig{}, high);
}

} // namespace
