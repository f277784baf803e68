// The user commands of qevpc: name handling, and every command against the real file
// service running in this process on the far end of a socket pair, with real temporary
// directories as its drives; faults the real host does not make come from a script.
#include "tools/PocketCommands.h"

#include "../protocol/ProtocolFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qevw::pocket {
namespace {

using namespace std::chrono_literals;
using test::TBytes;

// Checks the pocket side's commands at three levels. The name tests call the packing, pattern and
// formatting functions directly. PocketCommandsTest joins TPocketCommands to a real TFileService
// by a socket pair, with the service on its own thread, so a command is a full exchange that ends
// in temporary directories. PocketCommandsFaultTest has no service: the test queues the host's
// answers on the socket beforehand, runs the command, and can then compare the bytes that were
// sent.
std::string ReadLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteLocal(const std::string& path, const std::string& data) {
    // The stream is a temporary, so the file is written out and closed before the function
    // returns; an existing file is truncated first.
    std::ofstream(path, std::ios::binary) << data;
}
std::string Data(std::size_t size, unsigned seed = 1) {
    // The seed keeps its low byte: 300 becomes 44.
    const TBytes bytes = test::Pattern(size, static_cast<std::uint8_t>(seed));
    return std::string(bytes.begin(), bytes.end());
}
std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- names and formats

TEST(PocketNamesTest, ExactNames) {
    // A packed name is 11 bytes without the dot: 8 for the name part and 3 for the extension, each
    // padded with spaces. A.B becomes A, seven spaces, B, two spaces. Case is kept, and a leading
    // dot belongs to the name part, so .profile fills all eight bytes.
    const struct {
        const char* name;
        const char* packed; // nullptr: a usage error
    } rows[] = {
        {"README.TXT", "README  TXT"},
        {"readme.txt", "readme  txt"},
        {"MAKEFILE", "MAKEFILE   "},
        {"A.B", "A       B  "},
        {"12345678.123", "12345678123"},
        {".profile", ".profile   "},
        {"\x82\xa0.TXT", "\x82\xa0      TXT"}, // Shift-JIS bytes pass as they are
        {"", nullptr},
        {"LONGNAME1.TXT", nullptr},
        {"NAME.TEXT", nullptr},
        {"A.B.C", nullptr},
        {"README.", nullptr},
        {".a.b", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"MY FILE.TXT", nullptr},
        {"A?.TXT", nullptr},
        {"*.TXT", nullptr},
        {"SUB/X.TXT", nullptr},
        {"TAB\t.TXT", nullptr},
        {".123456789", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.packed)
            EXPECT_EQ(PackExact(row.name), row.packed);
        else
            EXPECT_THROW(PackExact(row.name), EPocketUsage);
    }
}

// A name too long is told as the user typed it, counted in characters, with the alias the
// host would list it under.
TEST(PocketNamesTest, ANameThatDoesNotFitIsToldInCharactersWithItsAlias) {
    // The limits are in bytes on the line, so the message adds the byte count where it differs
    // from the characters: 日本語のファイル is 8 characters but 16 bytes in code page 932. In these
    // aliases at most 6 bytes stand before ~1 and at most 3 in the extension, and no character is
    // split: テキスト leaves テ, 2 bytes, since a second character would make 4.
    const struct {
        const char* typed;
        int codepage;
        const char* message;
    } rows[] = {
        {"verylongfilename.text", 932,
         "'verylongfilename.text' does not fit 8+3 (name part of 16 characters, at most 8); "
         "use the alias the host lists it under, such as VERYLO~1.TEX (qevpc ls)"},
        {"report.html", 932,
         "'report.html' does not fit 8+3 (extension of 4 characters, at most 3); use the alias "
         "the host lists it under, such as REPORT~1.HTM (qevpc ls)"},
        {"日本語のファイル.TXT", 932,
         "'日本語のファイル.TXT' does not fit 8+3 (name part of 8 characters, 16 bytes on the "
         "line, at most 8 bytes); use the alias the host lists it under, such as 日本語~1.TXT "
         "(qevpc ls)"},
        {"日本語.テキスト", 932,
         "'日本語.テキスト' does not fit 8+3 (extension of 4 characters, 8 bytes on the line, "
         "at most 3 bytes); use the alias the host lists it under, such as 日本語~1.テ "
         "(qevpc ls)"},
        // Not in the code page: its UTF-8 bytes, which an alias drops.
        {"😀longname.txt", 932,
         "'😀longname.txt' does not fit 8+3 (name part of 9 characters, 12 bytes on the line, "
         "at most 8 bytes); use the alias the host lists it under, such as LONGNA~1.TXT "
         "(qevpc ls)"},
        {"a.b.c", 0,
         "'a.b.c' does not fit 8+3 (more than one dot); use the alias the host lists it under, "
         "such as AB~1.C (qevpc ls)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // Caught by hand because the whole text is compared; ADD_FAILURE covers a name that packs
        // without complaint.
        try {
            PackTyped(row.typed, row.codepage);
            ADD_FAILURE() << "packed";
        } catch (const EPocketUsage& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    // Three characters of two bytes each take 6 of the 8 bytes, so two spaces of padding follow.
    EXPECT_EQ(PackTyped("日本語.TXT", 932), "\x93\xFA\x96\x7B\x8C\xEA  TXT");
}

TEST(PocketNamesTest, Patterns) {
    // A star fills the rest of its own part with question marks: R*.T* becomes R and seven marks,
    // then T and two. Without a dot the extension stays open, so MAKEFILE ends in three marks,
    // while "*." has an empty extension and ends in three spaces.
    const struct {
        const char* pattern;
        const char* packed;
    } rows[] = {
        {"", "???????????"},         {"*", "???????????"},          {"*.*", "???????????"},
        {"*.TXT", "????????TXT"},    {"R*", "R??????????"},         {"R*.T*", "R???????T??"},
        {"*.", "????????   "},       {"README.TXT", "README  TXT"}, {"A?C.?", "A?C     ?  "},
        {"MAKEFILE", "MAKEFILE???"}, {".*", ".??????????"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PackPattern(row.pattern), row.packed) << row.pattern;
    for (const char* bad : {"TOOLONGNAME", "A.TEXT", "A B", "S/*"})
        EXPECT_THROW(PackPattern(bad), EPocketUsage) << bad;
}

TEST(PocketNamesTest, UnpackedNamesAndDrives) {
    // Unpacking drops the padding of both parts, and the dot as well when the extension is blank.
    const struct {
        const char* packed;
        const char* name;
    } names[] = {{"README  TXT", "README.TXT"},  {"MAKEFILE   ", "MAKEFILE"},
                 {".          ", "."},           {"..         ", ".."},
                 {".profile   ", ".profile"},    {"A       B  ", "A.B"},
                 {"12345678123", "12345678.123"}};
    for (const auto& row : names)
        EXPECT_EQ(UnpackName(row.packed), row.name) << row.packed;

    // A to C in either case give drives 0 to 2, and other prefixes are refused. Text without a
    // prefix goes to drive 0 here, as no default is passed.
    const struct {
        const char* text;
        int drive; // -1: a usage error
        const char* name;
    } drives[] = {{"B:README.TXT", 1, "README.TXT"},
                  {"c:x", 2, "x"},
                  {"A:", 0, ""},
                  {"README.TXT", 0, "README.TXT"},
                  {"", 0, ""},
                  {"D:X", -1, ""},
                  {"z:", -1, ""},
                  {"1:X", -1, ""}};
    for (const auto& row : drives) {
        SCOPED_TRACE(row.text);
        if (row.drive < 0) {
            EXPECT_THROW(ParseDriveName(row.text), EPocketUsage);
            continue;
        }
        const TDriveName parsed = ParseDriveName(row.text);
        EXPECT_EQ(parsed.drive, row.drive);
        EXPECT_EQ(parsed.name, row.name);
    }
    // The second argument is the drive for text that names none; 2 comes back from Text as C.
    EXPECT_EQ(ParseDriveName("X.TXT", 2).Text(), "C:X.TXT");
}

TEST(PocketNamesTest, Formats) {
    // Each flag has a fixed place: directory 0x10, read-only 0x01, hidden 0x02, system 0x04,
    // archive 0x20. So 0x33, which is 0x20 + 0x10 + 0x02 + 0x01, gives drh-a. 0x3F has 0x08 set
    // too, which gets no letter.
    const struct {
        std::uint8_t attribute;
        const char* flags;
    } flags[] = {{0x00, "-----"}, {0x20, "----a"}, {0x10, "d----"}, {0x01, "-r---"},
                 {0x02, "--h--"}, {0x04, "---s-"}, {0x33, "drh-a"}, {0x3F, "drhsa"}};
    for (const auto& row : flags)
        EXPECT_EQ(AttributeFlags(row.attribute), row.flags) << int(row.attribute);
    // 2024-05-17 13:45:58: date (44 << 9) | (5 << 5) | 17, time (13 << 11) | (45 << 5) | 29.
    EXPECT_EQ(DosDateTime(0x58B1, 0x6DBD), "2024-05-17 13:45:58");
    // The earliest date the format holds: years count from 1980 while months and days start at 1,
    // so (0 << 9) | (1 << 5) | 1 = 0x0021.
    EXPECT_EQ(DosDateTime(0x0021, 0x0000), "1980-01-01 00:00:00");

    TEntry file;
    file.packed = "README  TXT";
    file.detailed = true;
    file.attribute = 0x20;
    file.size = 300;
    file.date = 0x58B1;
    file.time = 0x6DBD;
    EXPECT_EQ(FormatEntry(file), "README.TXT    ----a        300  2024-05-17 13:45:58");
    // All 24 bits set: the size prints as 16777215 with a plus sign, which 300 above does not get.
    file.size = 0xFFFFFF;
    EXPECT_EQ(FormatEntry(file), "README.TXT    ----a  16777215+  2024-05-17 13:45:58");
    // The directory bit puts <DIR> in the size column although size still holds 0xFFFFFF.
    file.attribute = 0x10;
    EXPECT_EQ(FormatEntry(file), "README.TXT    d----      <DIR>  2024-05-17 13:45:58");
    // Without details the name stands alone, with no padding after it, whatever the other fields
    // hold.
    file.detailed = false;
    EXPECT_EQ(FormatEntry(file), "README.TXT");

    // The columns stay aligned whatever the name's bytes: wide characters take two columns,
    // bytes that are no UTF-8 (Shift-JIS) one each.
    const struct {
        // The last literal is split after \xAA because A, B and C would otherwise be read as more
        // hex digits.
        const char* packed;
        const char* name;
        // Half-width katakana take one column and a combining accent none. In the last row the
        // eighth byte cuts a character short, and its two leftover bytes count one each: 日本 is 4,
        // the leftovers 2 and .ABC 4, together 10.
        std::size_t width;
    } names[] = {{"\xE6\x97\xA5\xE6\x9C\xAC  TXT", "\xE6\x97\xA5\xE6\x9C\xAC.TXT", 8},
                 {"\xEF\xBD\xB1\xEF\xBD\xB2  TXT", "\xEF\xBD\xB1\xEF\xBD\xB2.TXT", 6},
                 {"\x93\xFA\x96\x7B    TXT", "\x93\xFA\x96\x7B.TXT", 8},
                 {"e\xCC\x81     TXT", "e\xCC\x81.TXT", 5},
                 {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA"
                  "ABC",
                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA.ABC", 10}};
    file.detailed = true;
    file.attribute = 0x20;
    file.size = 300;
    for (const auto& row : names) {
        file.packed = row.packed;
        EXPECT_EQ(DisplayWidth(row.name), row.width) << row.name;
        // The name column is 12 wide, enough for 8 + dot + 3. The padding comes from the display
        // width rather than the byte count: a width of 5 gets 7 spaces, then the two that separate
        // the columns.
        EXPECT_EQ(FormatEntry(file), row.name + std::string(12 - row.width, ' ') +
                                         "  ----a        300  2024-05-17 13:45:58")
            << row.name;
    }
}

TEST(PocketNamesTest, NamesInTheCodePageAndTheColumnsTheyTake) {
    // typed name; on the line in code page 932; with no code page
    const struct {
        std::string typed, line932, line0;
    } names[] = {
        {"日本語.TXT", "\x93\xFA\x96\x7B\x8C\xEA.TXT", "日本語.TXT"},
        {"ｱｲｳ.TXT", "\xB1\xB2\xB3.TXT", "ｱｲｳ.TXT"},
        {"README.TXT", "README.TXT", "README.TXT"},
        {"😀.TXT", "😀.TXT", "😀.TXT"}, // not in the code page: as typed
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(LineName(row.typed, 932), row.line932);
        EXPECT_EQ(LineName(row.typed, 0), row.line0);
    }
    // The code page's bytes decide the fit: 6 bytes fit where UTF-8 takes 9; 10 do not.
    EXPECT_EQ(PackExact(LineName("日本語.TXT", 932)), "\x93\xFA\x96\x7B\x8C\xEA  TXT");
    EXPECT_THROW(PackExact(LineName("日本語です.TXT", 932)), EPocketUsage);

    TEntry file;
    file.detailed = true;
    file.attribute = 0x20;
    file.size = 300;
    file.date = 0x58B1;
    file.time = 0x6DBD;
    // packed name; code page; the listing's line: the columns line up with README.TXT's
    const struct {
        const char* packed;
        int codepage;
        // 日本語.TXT is 10 columns wide, so 2 spaces of padding and 2 of separation follow it. In the
        // last row code page 0 leaves the four Shift-JIS bytes as they are, one column each: 4 + 4
        // = 8, so 4 + 2 spaces follow.
        const char* line;
    } entries[] = {
        {"README  TXT", 932, "README.TXT    ----a        300  2024-05-17 13:45:58"},
        {"\x93\xFA\x96\x7B\x8C\xEA  TXT", 932,
         "日本語.TXT    ----a        300  2024-05-17 13:45:58"},
        {"\xB1\xB2\xB3     TXT", 932, "ｱｲｳ.TXT       ----a        300  2024-05-17 13:45:58"},
        {"\x93\xFA\x96\x7B    TXT", 0,
         "\x93\xFA\x96\x7B.TXT      ----a        300  2024-05-17 13:45:58"},
    };
    for (const auto& row : entries) {
        SCOPED_TRACE(row.line);
        file.packed = row.packed;
        EXPECT_EQ(FormatEntry(file, row.codepage), row.line);
    }
}

// ---------------------------------------------------------------- against the real host

// The host's end of the socket: a read waits up to the serial component's 1000 ms.
class TSocketLine : public protocol::TLine {
public:
    explicit TSocketLine(int fd) : FFd(fd) {}
    int Read(void* buf, int count) override {
        pollfd p{FFd, POLLIN, 0};
        // Silence for 1000 ms and a failed poll both come back as 0.
        if (::poll(&p, 1, 1000) <= 0)
            return 0;
        const ssize_t n = ::read(FFd, buf, static_cast<std::size_t>(count));
        // poll has reported the socket ready, so 0 bytes here means the other end has closed.
        // Throwing keeps that apart from the 0 of a time-out.
        if (n <= 0)
            throw std::runtime_error("the pocket side went away");
        return static_cast<int>(n);
    }
    void Write(const void* buf, int count) override {
        // A short write counts as a failure too, since nothing here would send the rest.
        if (::write(FFd, buf, static_cast<std::size_t>(count)) != count)
            throw std::runtime_error("the pocket side went away");
    }
    void Flush() override {} // every Write is on the socket already

private:
    int FFd;
};

class PocketCommandsTest : public ::testing::Test {
protected:
    // Each part is handed one made before it: Line goes to Owner, Owner to Service, Driver to
    // Commands. The host thread is not started here, so a test can fill the drives before it calls
    // Serve.
    PocketCommandsTest() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        Pocket = fds[0];
        HostFd = fds[1];
        Line = std::make_unique<TSocketLine>(HostFd);
        Owner = std::make_unique<test::TTestOwner>(*Line);
        Owner->RecordLineActivity = false;
        Service = std::make_unique<protocol::TFileService>(*Owner, Access, Drives.Set);
        // The service's pauses become a function that returns at once, so no test has to sit
        // through them.
        Service->SetPause([](std::chrono::milliseconds) {});
        Driver = std::make_unique<TPocketDriver>(Pocket, 2s);
        // A chunk of 300 ends inside a block in both directions: 300 = 2 * 128 + 44 and 300 = 239
        // + 61.
        Commands = std::make_unique<TPocketCommands>(*Driver, 300); // chunks cross blocks
    }
    // The order matters: stop the host thread, join it, and close the descriptors after that.
    // Closing first would let the thread go on using numbers that the process may already have
    // given to something else.
    ~PocketCommandsTest() override {
        Stop = true;
        // A test that did not call Serve has no thread, and join on it would throw.
        if (Host.joinable())
            Host.join();
        // Closes files the host still has open, as after a test that ended in the middle of a
        // transfer. A slot without a file has a negative descriptor.
        for (auto& slot : Owner->Table.Slot)
            if (slot.hostFile >= 0)
                ::close(slot.hostFile);
        ::close(Pocket);
        ::close(HostFd);
    }
    // Files made by the test are listed from here on; then the host serves.
    void Serve() {
        // Runs before the thread exists, so the scan and the service do not work on the drives at
        // the same time.
        RescanAllDrives(Drives.Set);
        Host = std::thread([this] {
            while (!Stop) {
                pollfd p{HostFd, POLLIN, 0};
                // At most 20 ms pass before an idle line looks at Stop again, and the service is
                // called when there is something to read.
                if (::poll(&p, 1, 20) > 0) {
                    try {
                        Service->CommCommReceive(nullptr, 0);
                    } catch (const std::exception&) {
                        // An exception that left the thread's function would end the whole test
                        // program. The loop ends instead, and a command still waiting gets no
                        // further answer.
                        break;
                    }
                }
            }
        });
    }
    // Goes over the line like any other command, so a correct result also shows that the exchange
    // is still in step.
    std::vector<std::string> Names(std::uint8_t drive, const std::string& pattern = "",
                                   bool all = false) {
        std::vector<std::string> names;
        for (const TEntry& entry : Commands->List(drive, pattern, all, false))
            names.push_back(UnpackName(entry.packed));
        return names;
    }

    // Members are destroyed from the last to the first, so Commands goes before Driver, and
    // Service before the Access, Owner, Line and Drives it works with. Keep that order when adding
    // one.
    test::TDrives Drives;
    TTempDir Local;
    int Pocket = -1;
    int HostFd = -1;
    std::unique_ptr<TSocketLine> Line;
    std::unique_ptr<test::TTestOwner> Owner;
    protocol::TDriveAccess Access;
    std::unique_ptr<protocol::TFileService> Service;
    std::unique_ptr<TPocketDriver> Driver;
    std::unique_ptr<TPocketCommands> Commands;
    // Atomic because the test's thread sets it while the host's thread reads it.
    std::atomic<bool> Stop{false};
    std::thread Host;
};

TEST_F(PocketCommandsTest, PutAndGetCarryEveryByte) {
    Serve();
    // Sizes around the host's 128-byte blocks, the 239-byte blocks towards it and the chunk.
    for (std::size_t size : {0u, 1u, 127u, 128u, 129u, 239u, 240u, 299u, 300u, 301u, 5000u}) {
        SCOPED_TRACE(size);
        // Cut to a byte, the sizes still give different seeds (299, 300 and 301 become 43, 44 and
        // 45), so the files differ in content as well as in length.
        const std::string data = Data(size, static_cast<unsigned>(size));
        // Each size gets a new name, because Put refuses one that exists on the host.
        const std::string name = "F" + std::to_string(size) + ".BIN";
        WriteLocal(Local / "out", data);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
        const auto record = [&](std::uint64_t done, std::uint64_t total) {
            steps.emplace_back(done, total);
        };
        EXPECT_EQ(Commands->Put(Local / "out", {1, name}, record), size);
        // Read straight from the drive's directory, so an error made alike in Put and Get cannot
        // cancel itself out.
        EXPECT_EQ(ReadLocal((Drives.Dir[1] / name).string()), data);
        // An empty file must report progress too, as 0 of 0. ASSERT rather than EXPECT, since
        // back() on an empty vector is undefined.
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));

        // record appends to the same vector, so without this the checks below would see Put's
        // steps as well.
        steps.clear();
        EXPECT_EQ(Commands->Get({1, name}, Local / "in", record), size);
        EXPECT_EQ(ReadLocal(Local / "in"), data);
        ASSERT_FALSE(steps.empty());
        // Equal neighbours are allowed; a step back is not.
        for (std::size_t i = 1; i < steps.size(); ++i)
            EXPECT_LE(steps[i - 1].first, steps[i].first) << "progress goes back";
        EXPECT_EQ(steps.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
    }
    // No temporary file is left beside the copies.
    EXPECT_EQ(DirectoryNames(Local.Path()), (std::vector<std::string>{"in", "out"}));
}

TEST_F(PocketCommandsTest, ListShowsDetailsAndHiddenEntriesOnlyWhenAsked) {
    Drives.Write(0, "P.TXT", Data(300));
    // The leading dot makes this entry hidden: it is listed when all is true, while . and ..
    // appear either way.
    Drives.Write(0, ".H", "hidden");
    Drives.Write(0, "Q.DOC", "q");
    std::filesystem::create_directory(Drives.Dir[0] / "SUB");
    Serve();
    EXPECT_EQ(Names(0), (std::vector<std::string>{".", "..", "P.TXT", "Q.DOC", "SUB"}));
    EXPECT_EQ(Names(0, "", true),
              (std::vector<std::string>{".", "..", ".H", "P.TXT", "Q.DOC", "SUB"}));
    EXPECT_EQ(Names(0, "*.TXT"), (std::vector<std::string>{"P.TXT"}));
    // Without a dot the extension stays open: Q packs as Q, seven spaces and three question marks,
    // and so finds Q.DOC.
    EXPECT_EQ(Names(0, "Q"), (std::vector<std::string>{"Q.DOC"}));
    EXPECT_EQ(Names(1), (std::vector<std::string>{".", ".."}));
    const auto entries = Commands->List(0, "", false);
    // ASSERT, because the lines below index up to entries[4].
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[2].detailed);
    EXPECT_EQ(entries[2].size, 300u);
    EXPECT_EQ(entries[2].attribute, 0x20);
    // Masks out the directory bit, so the test does not depend on the others.
    EXPECT_EQ(entries[4].attribute & 0x10, 0x10);
    // Counted from 0 the drive holds ., .., .H, P.TXT, Q.DOC and SUB. SUB therefore has index 5
    // although it is entries[4] in the result.
    EXPECT_EQ(entries[4].index, 5u) << "indices count the hidden entry passed over";
    // Cut at 30 characters because the date and time that follow depend on when the test ran: 12
    // for the name, 2 between, 5 flags and 11 up to the end of the size.
    EXPECT_EQ(FormatEntry(entries[2]).substr(0, 30), "P.TXT         ----a        300");
}

TEST_F(PocketCommandsTest, RefusalsNameTheCommandAndLeaveNothingBehind) {
    Drives.Write(2, "OLD.TXT", "old");
    Serve();
    // Returns the refusal's text, or a marker that matches no expected message when the command
    // succeeds. Exceptions of other types pass through and fail the test.
    const auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const EPocketRefused& e) {
            return e.what();
        }
        return "<not refused>";
    };
    // The target of the failing gets already has content, so a Get that emptied it before the host
    // agreed to Open would show below.
    WriteLocal(Local / "keep", "mine");
    EXPECT_EQ(message([&] {
                  Commands->Get({2, "NONE.TXT"}, Local / "keep");
              }),
              "refused by host: Open C:NONE.TXT (not listed on the drive; names are "
              "case-sensitive, see qevpc ls)");
    // The drive has OLD.TXT, so this differs in case alone. The first 32 characters cover the
    // command and the name.
    EXPECT_EQ(message([&] {
                  Commands->Get({2, "old.txt"}, Local / "keep");
              }).substr(0, 32),
              "refused by host: Open C:old.txt ");
    EXPECT_EQ(ReadLocal(Local / "keep"), "mine") << "a failed get leaves the local file";
    EXPECT_EQ(message([&] {
                  Commands->Put(Local / "keep", {2, "OLD.TXT"});
              }),
              "refused by host: Create C:OLD.TXT (the name exists there; rm it first)");
    // The refusal is not enough; the host's file must also have kept its content.
    EXPECT_EQ(Drives.Read(2, "OLD.TXT"), TBytes({'o', 'l', 'd'}));
    EXPECT_EQ(message([&] {
                  Commands->Remove({2, "NONE.TXT"});
              }),
              "refused by host: Delete C:NONE.TXT (not listed, or a directory)");
    EXPECT_EQ(message([&] {
                  Commands->Move({2, "NONE.TXT"}, {2, "X.TXT"});
              }).substr(0, 43),
              "refused by host: Rename C:NONE.TXT C:X.TXT ");
    EXPECT_EQ(message([&] {
                  Commands->Stat({2, "NONE.TXT"});
              }).substr(0, 38),
              "refused by host: Attribute C:NONE.TXT ");
    // This text lacks the "refused by host" opening but is still an EPocketRefused, as the helper
    // catches no other type.
    EXPECT_EQ(message([&] {
                  Commands->ChangeDirectory({2, "NOSUCH"});
              }),
              "no directory C:NOSUCH listed on the host");
    // OLD.TXT is listed but is a file, and gets the same answer as a name that does not exist.
    EXPECT_EQ(message([&] {
                  Commands->ChangeDirectory({2, "OLD.TXT"});
              }),
              "no directory C:OLD.TXT listed on the host");
    EXPECT_EQ(DirectoryNames(Local.Path()), (std::vector<std::string>{"keep"}));
    // Usage errors are found before anything goes out; the line stays in step.
    EXPECT_THROW(Commands->Put(Local / "keep", {2, "TOOLONGNAME.TXT"}), EPocketUsage);
    // A move stays on one drive; from A to B is a usage error even though both names are valid.
    EXPECT_THROW(Commands->Move({0, "A.TXT"}, {1, "A.TXT"}), EPocketUsage);
    EXPECT_THROW(Commands->ChangeDirectory({0, "MY DIR"}), EPocketUsage);
    EXPECT_THROW(Commands->ChangeDirectory({0, std::string(128, 'x')}), EPocketUsage);
    EXPECT_THROW(Commands->Put(Local / "missing", {2, "M.TXT"}), ELocalFile);
    // OLD.TXT exists on the host, so the missing local directory is what fails here.
    EXPECT_THROW(Commands->Get({2, "OLD.TXT"}, Local / "no/such/dir/x"), ELocalFile);
    // A normal listing after all these errors shows that no stray bytes were left on the line, and
    // that the Put without a local file made no M.TXT.
    EXPECT_EQ(Names(2), (std::vector<std::string>{".", "..", "OLD.TXT"}));
}

TEST_F(PocketCommandsTest, RemoveMoveStatDiskFreeAndChangeDirectory) {
    Drives.Write(0, "A.TXT", Data(1000));
    Drives.Write(0, "B.TXT", "b");
    std::filesystem::create_directory(Drives.Dir[0] / "SUB");
    Drives.Write(0, "SUB/INNER.DAT", "inner");
    Serve();
    Commands->Move({0, "A.TXT"}, {0, "C.TXT"});
    EXPECT_TRUE(Drives.Exists(0, "C.TXT"));
    EXPECT_FALSE(Drives.Exists(0, "A.TXT"));
    // B.TXT must still exist for this to be refused, so its removal comes afterwards.
    EXPECT_THROW(Commands->Move({0, "C.TXT"}, {0, "B.TXT"}), EPocketRefused) << "no replacing";
    Commands->Remove({0, "B.TXT"});
    EXPECT_FALSE(Drives.Exists(0, "B.TXT"));
    EXPECT_THROW(Commands->Remove({0, "SUB"}), EPocketRefused) << "no directory removed";

    const TStat file = Commands->Stat({0, "C.TXT"});
    EXPECT_EQ(file.attribute, 0x20);
    EXPECT_EQ(file.size, 1000u);
    // A file's length is reported twice, as size and as openLength, and the two must agree.
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.openLength, 1000u);
    EXPECT_NE(FormatStat(file).find("  size         1000 bytes\n"), std::string::npos);
    const TStat dir = Commands->Stat({0, "SUB"});
    EXPECT_EQ(dir.attribute & 0x10, 0x10);
    // A directory is not opened, and FormatStat then prints no size at all.
    EXPECT_FALSE(dir.opened);
    EXPECT_EQ(FormatStat(dir).find("size"), std::string::npos);

    // Free space differs between machines, so the test can ask for no more than a value above
    // zero.
    EXPECT_GT(Commands->DiskFree(0), 0u);

    // The host remembers the change: the listing that follows names just the drive, yet shows what
    // is in SUB.
    Commands->ChangeDirectory({0, "SUB"});
    EXPECT_EQ(Names(0), (std::vector<std::string>{".", "..", "INNER.DAT"}));
    Commands->ChangeDirectory({0, ".."});
    EXPECT_EQ(Names(0), (std::vector<std::string>{".", "..", "C.TXT", "SUB"}));
    // A path is sent as it is; the host resolves it.
    Commands->ChangeDirectory({1, Drives.Dir[0].string() + "/SUB"});
    // Drive B now shows a directory that lies under drive A's, so an absolute path is not tied to
    // the drive's own directory.
    EXPECT_EQ(Names(1), (std::vector<std::string>{".", "..", "INNER.DAT"}));
}

TEST_F(PocketCommandsTest, FilesMadeOnTheHostMeanwhileAreSeenAndNeverOverwritten) {
    Serve();
    // Makes the host list the drive while it is empty, so that its listing is out of date once
    // LATE.TXT appears.
    EXPECT_EQ(Names(1), (std::vector<std::string>{".", ".."}));
    // Written behind the host's back: its listing does not know them yet.
    Drives.Write(1, "LATE.TXT", "late");
    Drives.Write(2, "KEEP.TXT", "precious");
    // List asks for a rescan (0x3F in the scripts below) before it searches, and that is how the
    // new file is found.
    EXPECT_EQ(Names(1), (std::vector<std::string>{".", "..", "LATE.TXT"}));
    EXPECT_EQ(Commands->Get({1, "LATE.TXT"}, Local / "late"), 4u);
    WriteLocal(Local / "new", "new");
    // Drive C has not been listed since KEEP.TXT was written, so Put must have the host look again
    // before it creates anything.
    EXPECT_THROW(Commands->Put(Local / "new", {2, "KEEP.TXT"}), EPocketRefused);
    EXPECT_EQ(Drives.Read(2, "KEEP.TXT"), TBytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    Drives.Write(2, "GONE.TXT", "x");
    Commands->Remove({2, "GONE.TXT"});
    EXPECT_FALSE(Drives.Exists(2, "GONE.TXT"));
}

// ---------------------------------------------------------------- scripted faults

class PocketCommandsFaultTest : public ::testing::Test {
protected:
    // No thread serves the host's end. Answers are written ahead and wait in the socket's buffer
    // until the command reads them.
    PocketCommandsFaultTest() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        Pocket = fds[0];
        Host = fds[1];
    }
    ~PocketCommandsFaultTest() override {
        ::close(Pocket);
        ::close(Host);
    }
    // A failed ASSERT returns from this helper but not from the test that called it.
    void Reply(const TBytes& bytes) {
        ASSERT_EQ(::write(Host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Takes what is queued without waiting, as MSG_DONTWAIT ends the loop once the buffer is
    // empty. Call it after the command has returned; it also clears the socket for the next part
    // of a test.
    TBytes Sent() {
        TBytes out;
        std::uint8_t buf[4096];
        for (ssize_t n; (n = ::recv(Host, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            out.insert(out.end(), buf, buf + n);
        return out;
    }
    int Pocket = -1;
    // The descriptor of the host's end here, not a thread as in PocketCommandsTest.
    int Host = -1;
    TTempDir Local;
};

using test::operator+;

TEST_F(PocketCommandsFaultTest, AWrongChecksumIsReadAgainFromTheSamePlace) {
    TPocketDriver driver(Pocket, 1s);
    // In the spoilt block below, 0x03 is the length, the three letters follow, and the first 0x00
    // stands where the sum belongs. The second 0x00 ends the data, as it does after the good
    // block.
    TPocketCommands commands(driver);
    Reply(TBytes{0x3F, 0x3F} +                                    // rescan
          TBytes{0x21, 0x21} +                                    // Open
          TBytes{0x2A, 0x2A, 0x01, 0, 0, 0, 3, 0, 0} +            // Infomation: length 3
          TBytes{0x23, 0x03, 'a', 'b', 'c', 0x00, 0x00} +         // Read, sum spoilt
          TBytes{0x29, 0x29, 0, 0, 0} +                           // Seek: position 0
          TBytes{0x23} + test::Block({'a', 'b', 'c'}) + TBytes{0} // Read again
          + TBytes{0x22, 0x22});                                  // Close
    // 3 rather than 6: the bytes of the spoilt block are dropped, not counted or written.
    EXPECT_EQ(commands.Get({1, "X.TXT"}, Local / "x"), 3u);
    EXPECT_EQ(ReadLocal(Local / "x"), "abc");
    // Numbers go low byte first in 24 bits, so a length of 3 is 3, 0, 0 and the step back is
    // 0x1000000 - 3 = 0xFFFFFD, sent as FD FF FF. Without that Seek the second Read would start
    // after the bytes that have to be read again.
    const TBytes expected = TBytes{0x3F, 1, 0x0D} +                           // rescan B:
                            TBytes{0x21, 15, 1, 1} + test::N("X       TXT") + // Open B: read
                            TBytes{0x2A, 15, 0} +                             // Infomation 0
                            TBytes{0x23, 15, 0, 3, 0, 0, 0x20} +              // Read 3
                            TBytes{0x29, 15, 1, 0xFD, 0xFF, 0xFF} +           // Seek back 3
                            TBytes{0x23, 15, 0, 3, 0, 0, 0x20} +              // Read 3
                            TBytes{0x22, 15};                                 // Close
    // Compared as hex text, so a failure prints both byte sequences readably.
    EXPECT_EQ(test::Hex(Sent()), test::Hex(expected));
}

// A host that answers a transfer's first chunk and then nothing: the time-out says how far
// it got, and no short local file is left.
TEST_F(PocketCommandsFaultTest, AHostThatStopsPartWaySaysHowFar) {
    TPocketDriver driver(Pocket, 300ms);
    // With chunks of 100 a file of 250 bytes takes three. The script answers the first, so the
    // count in the message must be 100.
    TPocketCommands commands(driver, 100);
    Reply(TBytes{0x3F, 0x3F, 0x21, 0x21, 0x2A, 0x2A, 0x01, 0, 0, 0, 250, 0, 0, 0x23} +
          test::Block(test::Pattern(100)) + TBytes{0x00});
    try {
        commands.Get({0, "X.TXT"}, Local / "x");
        ADD_FAILURE() << "no time-out";
    } catch (const EPocketStopped& e) {
        EXPECT_EQ(e.Done(), 100u);
        EXPECT_STREQ(e.what(), "qevw stopped answering after 100 bytes of A:X.TXT (of 250)");
    }
    EXPECT_EQ(DirectoryNames(Local.Path()), std::vector<std::string>{});
    // Throws away what Get sent, so the socket starts empty for Put.
    Sent();

    WriteLocal(Local / "out", Data(250));
    // Rescan, Create, then one chunk written whole.
    Reply(TBytes{0x3F, 0x3F, 0x20, 0x20, 0x24, 0x20});
    try {
        commands.Put(Local / "out", {1, "Y.BIN"});
        ADD_FAILURE() << "no time-out";
    } catch (const EPocketStopped& e) {
        // Part of the second chunk may already have gone out, but what the host has not answered
        // does not count as done.
        EXPECT_EQ(e.Done(), 100u);
        EXPECT_STREQ(e.what(), "qevw stopped answering after 100 bytes of B:Y.BIN (of 250)");
    }
    // Silence before any transfer is the plain time-out.
    try {
        commands.DiskFree(0);
        ADD_FAILURE() << "no time-out";
    } catch (const EPocketStopped&) {
        // Caught ahead of EPocketTimeOut, so the two are told apart even if one derives from the
        // other.
        ADD_FAILURE() << "no transfer was under way";
    } catch (const EPocketTimeOut&) {
    }
}

TEST_F(PocketCommandsFaultTest, ShortTransfersSilenceAndGarbleAreLineFaults) {
    TPocketDriver driver(Pocket, 300ms);
    TPocketCommands commands(driver);
    // The host gives the length as 5 but ends after 3 bytes: no local file.
    Reply(TBytes{0x3F, 0x3F, 0x21, 0x21, 0x2A, 0x2A, 0x01, 0, 0, 0, 5, 0, 0, 0x23} +
          test::Block({'a', 'b', 'c'}) + TBytes{0x00, 0x22, 0x22});
    // The exchange itself ends in good order, Close included; the fault lies in 3 bytes having
    // come where 5 were announced.
    EXPECT_THROW(commands.Get({0, "X.TXT"}, Local / "x"), EPocketLineError);
    EXPECT_EQ(DirectoryNames(Local.Path()), std::vector<std::string>{});
    Sent();
    // No answer at all.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(commands.DiskFree(0), EPocketTimeOut);
    // A wide bound against the driver's 300 ms, so that a busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // An answer that is neither the expected one nor the error byte.
    Reply({0x3F, 0x3F, 0x2E, 0x41});
    try {
        commands.Remove({0, "X.TXT"});
        ADD_FAILURE() << "no fault";
    } catch (const EPocketLineError& e) {
        // The message quotes both bytes: 0x2E repeats the command as the other answers do, and
        // 0x41 stands where it should have come again.
        EXPECT_STREQ(e.what(), "unexpected answer from host to Delete A:X.TXT: 2E 41");
    }
    // A Search that goes back in the listing would list for ever.
    Reply(TBytes{0x3F, 0x3F, 0x2C, 0x2C, 0x03, 0x00} + test::N("A       TXT") +
          TBytes{0x2C, 0x2C, 0x01, 0x00} + test::N("B       TXT"));
    // The first answer carries index 3 and the second index 1, low byte first. List must give up
    // at the step back instead of asking on from there.
    EXPECT_THROW(commands.List(0, "", false, false), EPocketLineError);
}

} // namespace
} // namespace qevw::pocket
