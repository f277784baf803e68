// A drive lent read-only, and Initialize paths through the names a directory lists.
#include "ProtocolFixture.h"

#include "drives/NameAliases.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

namespace qevw::test {
namespace {

namespace fs = std::filesystem;

// Every entry under root with its kind, size, content and last-write time.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            state += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        seen[entry.path().string()] = state;
    }
    return seen;
}

class ReadOnlyDriveTest : public TServiceTest {};

TEST_F(ReadOnlyDriveTest, EveryChangeIsRefusedAsAHostFailureAndNothingChanges) {
    Drives.Write(1, "ONE.TXT", "one");
    fs::create_directory(Drives.Dir[1] / "SUB");
    Rescan();
    // A handle opened for writing before the drive was lent read-only.
    Expect(TBytes{0x21, 0x03, 0x01, 0x03} + N("ONE     TXT"), {0x21, 0x21});
    Drives.Set[1]->readOnly = true;
    const auto before = Tree(Drives.Root);
    const std::string dir = Drives.Dir[1].string();
    const struct {
        const char* what;
        TBytes request;
        TBytes reply;
        std::string line;
    } rows[] = {
        {"Create",
         TBytes{0x20, 0x00, 0x01, 0x20} + N("NEW     TXT"),
         {0x20, 0xFF},
         " [ Read-only ] B: Create refused: '" + dir + "/NEW.TXT'\n"},
        {"Open for writing",
         TBytes{0x21, 0x00, 0x01, 0x02} + N("ONE     TXT"),
         {0x21, 0xFF},
         " [ Read-only ] B: Open for writing refused: '" + dir + "/ONE.TXT'\n"},
        {"Open for both",
         TBytes{0x21, 0x00, 0x01, 0x03} + N("ONE     TXT"),
         {0x21, 0xFF},
         " [ Read-only ] B: Open for writing refused: '" + dir + "/ONE.TXT'\n"},
        {"Write",
         TBytes{0x24, 0x03} + Block({'x', 'y'}),
         {0x24, 0xFF},
         " [ Read-only ] B: Write refused\n"},
        {"Write Byte",
         TBytes{0x26, 0x03, 'x'},
         {0x26, 0xFF},
         " [ Read-only ] B: Write Byte refused\n"},
        {"Delete",
         TBytes{0x2E, 0x01} + N("ONE     TXT"),
         {0x2E, 0xFF},
         " [ Read-only ] B: Delete refused: '" + dir + "/ONE.TXT'\n"},
        {"Rename",
         TBytes{0x2D, 0x01} + N("ONE     TXT") + N("TWO     TXT"),
         {0x2D, 0xFF},
         " [ Read-only ] B: Rename refused: '" + dir + "/ONE.TXT'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Owner.ReadOnlyRefusals.clear();
        testing::internal::CaptureStdout();
        Expect(row.request, row.reply);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(row.line), std::string::npos) << out;
        EXPECT_EQ(out.find("[ Read-only ]"), out.rfind("[ Read-only ]")) << "one line: " << out;
        EXPECT_EQ(Owner.ReadOnlyRefusals, std::vector<int>{1});
        EXPECT_EQ(Tree(Drives.Root), before);
    }
    // Reading, searching, attributes and directory changes go on as before.
    Owner.ReadOnlyRefusals.clear();
    Expect(TBytes{0x21, 0x04, 0x01, 0x01} + N("ONE     TXT"), {0x21, 0x21});
    Expect({0x23, 0x04, 0x00, 0x10, 0x00, 0x00, 0x20},
           TBytes{0x23} + Block({'o', 'n', 'e'}) + TBytes{0x00});
    Expect(TBytes{0x2C, 0x01, 0x80, 0x00, 0x00} + N("ONE     TXT"),
           TBytes{0x2C, 0x2C, 0x02, 0x00} + N("ONE     TXT"));
    Expect(TBytes{0x2B, 0x01, 0x01} + N("ONE     TXT"), {0x2B, 0x2B});
    testing::internal::CaptureStdout();
    Expect(TBytes{0x3F, 0x01, 'S', 'U', 'B', 0x0D}, {0x3F, 0x3F});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::path(GetPath(Drives.Set[1])), Drives.Dir[1] / "SUB");
    EXPECT_TRUE(Owner.ReadOnlyRefusals.empty());
    EXPECT_EQ(Tree(Drives.Root), before);
}

class ListedPathTest : public TServiceTest {
protected:
    void SetUp() override {
        for (DriveContext* context : Drives.Set) {
            context->codepage = 932;
            context->aliasMemory = &Memory;
        }
    }
    // Initialize of drive A: with text from its directory; gives the drive's directory after.
    fs::path Initialize(const std::string& text) {
        SetDriveDirectory(Drives.Set[0], Drives.Dir[0].c_str());
        testing::internal::CaptureStdout();
        Expect(TBytes{0x3F, 0x00} + TBytes(text.begin(), text.end()) + TBytes{0x0D}, {0x3F, 0x3F});
        Out = testing::internal::GetCapturedStdout();
        return GetPath(Drives.Set[0]);
    }

    TAliasMemory Memory;
    std::string Out;
};

TEST_F(ListedPathTest, ComponentsByTheirListedNamesAtEveryDepth) {
    const fs::path a = Drives.Dir[0];
    fs::create_directories(a / "My Folder" / "Sub Folder Two" / "日本語のフォルダ");
    fs::create_directories(a / "My Folder" / "plain");
    fs::create_directories(a / "日本");
    const struct {
        std::string text;
        fs::path after;
        int ignoreCase;
    } rows[] = {
        {"MYFOLD~1", a / "My Folder", 0},
        {"MYFOLD~1/SUBFOL~1", a / "My Folder" / "Sub Folder Two", 0},
        {"MYFOLD~1/SUBFOL~1/\x93\xFA\x96\x7B\x8C\xEA~1", // 日本語~1
         a / "My Folder" / "Sub Folder Two" / "日本語のフォルダ", 0},
        {a.string() + "/MYFOLD~1/plain/../SUBFOL~1", a / "My Folder" / "Sub Folder Two", 0},
        {"\x93\xFA\x96\x7B", a / "日本", 0},                      // 日本, in its Shift-JIS bytes
        {"日本/../MYFOLD~1/plain", a / "My Folder" / "plain", 0}, // host names as they are
        {"myfold~1/PLAIN", a / "My Folder" / "plain", 1},         // the second try, without case
        {"myfold~1", a, 0},                                       // no second try: unknown
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Drives.Set.options.ignoreCase = row.ignoreCase;
        EXPECT_EQ(Initialize(row.text), row.after);
        EXPECT_EQ(Out.find("[ Unknown path ]") == std::string::npos, row.after != a) << Out;
    }
    Drives.Set.options.ignoreCase = 0;
}

TEST_F(ListedPathTest, AnExactHostNameWinsAndConfineStillHolds) {
    const fs::path a = Drives.Dir[0];
    fs::create_directory(a / "My Folder");
    fs::create_directory(a / "myfold~1"); // sorts after "My Folder": not listed below
    Drives.Set.options.maxFiles = 3;      // ".", "..", "My Folder" (MYFOLD~1)
    Drives.Set.options.ignoreCase = 1;
    EXPECT_EQ(Initialize("myfold~1"), a / "myfold~1");
    EXPECT_EQ(Initialize("MYFOLD~1"), a / "My Folder");
    Drives.Set.options.ignoreCase = 0;
    Drives.Set.options.maxFiles = CacheCapacity;
    // A listed name that leads out of the tree is refused as any other path is.
    fs::create_directory_symlink(Drives.Dir[1], a / "Link To B");
    Drives.Set.options.confined = true;
    EXPECT_EQ(Initialize("LINKTO~1"), a);
    EXPECT_NE(Out.find(" [ Unknown path ] 'LINKTO~1'"), std::string::npos) << Out;
    Drives.Set.options.confined = false;
    EXPECT_EQ(Initialize("LINKTO~1"), Drives.Dir[1]);
    // A text that leads nowhere is named in characters.
    EXPECT_EQ(Initialize("\x83\x65\x83\x58\x83\x67"), a); // テスト
    EXPECT_NE(Out.find(" [ Unknown path ] 'テスト'\n"), std::string::npos) << Out;
}

TEST_F(ListedPathTest, ConfinedTheListedNamesStillLead) {
    const fs::path a = Drives.Dir[0];
    fs::create_directories(a / "My Folder" / "plain");
    fs::create_directories(a / "日本");
    Drives.Set.options.confined = true;
    const struct {
        std::string text;
        fs::path after;
        int ignoreCase;
    } rows[] = {
        {"MYFOLD~1", a / "My Folder", 0},
        {"MYFOLD~1/PLAIN", a / "My Folder" / "plain", 1},
        {"myfold~1/plain", a / "My Folder" / "plain", 1},
        {"\x93\xFA\x96\x7B", a / "日本", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Drives.Set.options.ignoreCase = row.ignoreCase;
        EXPECT_EQ(Initialize(row.text), row.after);
        EXPECT_EQ(Out.find("[ Unknown path ]"), std::string::npos) << Out;
    }
    Drives.Set.options.ignoreCase = 0;
    Drives.Set.options.confined = false;
}

// The program's own files are no part of a listing, so they take no number from a
// directory's aliases: the name a later listing shows is the one Initialize follows.
TEST_F(ListedPathTest, OwnFilesTakeNoAliasNumberOnTheWay) {
    const fs::path a = Drives.Dir[0];
    fs::create_directories(a / "sub" / "My Folder B");
    Drives.Write(0, "sub/My Folder A", "trace");
    Service.SetOwnFiles(
        host::TOwnFiles((a / "QevW.Ini").string(), (a / "sub" / "My Folder A").string()));
    for (const bool confined : {false, true}) {
        SCOPED_TRACE(confined);
        Drives.Set.options.confined = confined;
        EXPECT_EQ(Initialize("sub/MYFOLD~1"), a / "sub" / "My Folder B");
        EXPECT_EQ(Initialize("sub"), a / "sub");
        const std::vector<TAlias> table = GetAliasTable(Drives.Set[0]);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].listedName, "MYFOLD~1");
        EXPECT_EQ(table[0].hostName, "My Folder B");
    }
    Drives.Set.options.confined = false;
}

// Only the directory reached must fit a drive's path; the text may spell it the long way
// (as long as Initialize carries), through any kind of listed name.
TEST_F(ListedPathTest, ALongTextToAShortDirectoryFindsItsListedNames) {
    const fs::path a = Drives.Dir[0];
    fs::create_directories(a / "My Folder");
    fs::create_directories(a / "日本");
    fs::create_directories(a / "pad");
    const std::string sjis = "\x93\xFA\x96\x7B"; // 日本
    // Padding that keeps the text where it is, so that base + "/" + text takes total bytes.
    const auto padded = [&](const std::string& unit, const std::string& name, std::size_t total) {
        std::string text;
        while (a.string().size() + 1 + text.size() + unit.size() + name.size() <= total &&
               text.size() + unit.size() + name.size() <= 126)
            text += unit;
        return text + name;
    };
    const struct {
        std::string unit;
        std::string name;
        std::size_t total;
        int maxFiles;
        fs::path after;
    } rows[] = {
        {"./", "MYFOLD~1", 133, CacheCapacity, a / "My Folder"},
        {"./", "MYFOLD~1", 150, CacheCapacity, a / "My Folder"},
        {"pad/../", "MYFOLD~1", 160, CacheCapacity, a / "My Folder"},
        {"./", sjis, 150, CacheCapacity, a / "日本"},
        // ".", "..", "My Folder": 日本 is not listed, its code page gives its host name.
        {"./", sjis, 150, 3, a / "日本"},
        {"./", "MYFOLD~1", 200, CacheCapacity, a / "My Folder"},
    };
    for (const auto& row : rows) {
        const std::string text = padded(row.unit, row.name, row.total);
        SCOPED_TRACE(std::to_string(a.string().size() + 1 + text.size()) + " " + text);
        ASSERT_LE(text.size(), 126u);
        Drives.Set.options.maxFiles = row.maxFiles;
        EXPECT_EQ(Initialize(text), row.after);
        EXPECT_EQ(Out.find("[ Unknown path ]"), std::string::npos) << Out;
    }
    Drives.Set.options.maxFiles = CacheCapacity;
}

} // namespace
} // namespace qevw::test
