// Links in a drive that lead out of its tree, with the drives confined and not; the
// program's own files in a drive.
#include "ProtocolFixture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace qevw::test {
namespace {

namespace fs = std::filesystem;

class ConfineTest : public TServiceTest {
protected:
    ConfineTest() {
        fs::create_directories(Outside / "odir");
        std::ofstream(Outside / "secret.txt") << "secret";
        std::ofstream(Outside / "odir/f.txt") << "f";
        fs::create_directory(Drives.Dir[0] / "SUB");
        std::ofstream(Drives.Dir[0] / "IN.TXT") << "in";
    }

    // The links, made again before every row: a row may have moved or removed one.
    void MakeLinks() const {
        const fs::path a = Drives.Dir[0];
        for (const char* name :
             {"LIVE.TXT", "DANGLE.TXT", "LIVEDIR", "DANGDIR", "ABS.TXT", "MOVED.TXT", "SUB/UP.TXT"})
            fs::remove(a / name);
        fs::create_symlink("../outside/secret.txt", a / "LIVE.TXT");
        fs::create_symlink("../outside/made.txt", a / "DANGLE.TXT");
        fs::create_symlink("../outside/odir", a / "LIVEDIR");
        fs::create_symlink("../outside/nodir", a / "DANGDIR");
        fs::create_symlink(Outside / "secret.txt", a / "ABS.TXT");
        fs::create_symlink("../IN.TXT", a / "SUB/UP.TXT"); // out of SUB, inside the tree
    }

    // Everything under the outside tree: kind, bytes or link text, modification time.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(Outside)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                what += " " + std::string(std::istreambuf_iterator<char>(in), {});
            }
            out[entry.path().string()] = what;
        }
        return out;
    }

    fs::path Outside = Drives.Root / "outside";
};

TBytes Open(std::uint8_t mode, const char* name) {
    return TBytes{0x21, 0x01, 0x00, mode} + N(name);
}
TBytes Create(const char* name) {
    return TBytes{0x20, 0x01, 0x00, 0x20} + N(name);
}
TBytes Initialize(const std::string& text) {
    return TBytes{0x3F, 0x00} + TBytes(text.begin(), text.end()) + TBytes{0x0D};
}

// Confined, every command meets a link that leads out as a link that leads nowhere.
TEST_F(ConfineTest, NothingOutsideTheTreeIsReachedThroughALink) {
    struct TRow {
        const char* what;
        TBytes request;
        TBytes reply;
        bool listedConfined; // else the listing is one made before the drives were confined
    };
    const TRow rows[] = {
        {"open a live link to read", Open(0x01, "LIVE    TXT"), {0x21, 0xFF}, false},
        {"open a live link to write", Open(0x03, "LIVE    TXT"), {0x21, 0xFF}, false},
        {"open an absolute link", Open(0x02, "ABS     TXT"), {0x21, 0xFF}, false},
        {"create through a dangling link", Create("DANGLE  TXT"), {0x20, 0xFF}, false},
        {"create over a live link", Create("LIVE    TXT"), {0x20, 0xFF}, false},
        {"delete a live link: the link goes",
         TBytes{0x2E, 0x00} + N("LIVE    TXT"),
         {0x2E, 0x2E},
         false},
        {"delete a link to a directory outside: the link goes",
         TBytes{0x2E, 0x00} + N("LIVEDIR    "),
         {0x2E, 0x2E},
         false},
        {"rename a live link: the link moves",
         TBytes{0x2D, 0x00} + N("LIVE    TXT") + N("MOVED   TXT"),
         {0x2D, 0x2D},
         false},
        {"attribute of a live link",
         TBytes{0x2B, 0x00, 0x00} + N("LIVE    TXT"),
         {0x2B, 0xFF},
         true},
        {"search a live link",
         TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("LIVE    TXT"),
         {0x2C, 0x02},
         true},
        {"search a link to a directory outside",
         TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("LIVEDIR    "),
         {0x2C, 0x02},
         true},
        {"initialize into a live directory link", Initialize("LIVEDIR"), {0x3F, 0x3F}, true},
        {"initialize into a dangling directory link", Initialize("DANGDIR"), {0x3F, 0x3F}, true},
        {"initialize through a link and back", Initialize("LIVEDIR/.."), {0x3F, 0x3F}, true},
    };
    MakeLinks();
    const auto before = Snapshot();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        MakeLinks();
        Drives.Set.options.confined = row.listedConfined;
        Rescan();
        Drives.Set.options.confined = true;
        testing::internal::CaptureStdout();
        Expect(row.request, row.reply);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Snapshot(), before);
        EXPECT_STREQ(GetPath(Drives.Set[0]), Drives.Dir[0].c_str());
        EXPECT_EQ(Owner.Table[1].hostFile, -1);
    }
    EXPECT_FALSE(fs::exists(Outside / "made.txt"));
}

// Confined, a link is described by itself, not by what lies outside; a link inside the
// tree still leads where it points, also out of the drive's directory.
TEST_F(ConfineTest, ALinkOutIsListedAsDanglingAndALinkInsideWorks) {
    MakeLinks();
    Drives.Set.options.confined = true;
    Drives.Set.options.findAttribute = 0x37;
    Rescan();
    const TBytes attribute = Serve(TBytes{0x2B, 0x00, 0x00} + N("LIVE    TXT"));
    ASSERT_EQ(attribute.size(), 10u) << Hex(attribute);
    EXPECT_EQ(attribute[2], 0x04); // system: a link that leads nowhere
    const auto linkLength = fs::read_symlink(Drives.Dir[0] / "LIVE.TXT").string().size();
    EXPECT_EQ(attribute[7], linkLength); // the link's own size, not the secret's 6 bytes
    Drives.Set.options.findAttribute = 0x33;

    Expect(Initialize("SUB"), {0x3F, 0x3F});
    ASSERT_STREQ(GetPath(Drives.Set[0]), (Drives.Dir[0] / "SUB").c_str());
    Expect(Open(0x01, "UP      TXT"), {0x21, 0x21});
    Expect({0x25, 0x01}, {0x25, 0x01, 'i'});
    Expect({0x22, 0x01}, {0x22, 0x22});
}

// Not confined, links are followed for what exists; a Create never makes a file where a
// dangling link points.
TEST_F(ConfineTest, UnconfinedLinksAreFollowedButCreateNeverThroughADanglingOne) {
    MakeLinks();
    Drives.Set.options.confined = false;
    Rescan();
    Expect(Open(0x01, "LIVE    TXT"), {0x21, 0x21});
    Expect({0x25, 0x01}, {0x25, 0x01, 's'});
    Expect({0x22, 0x01}, {0x22, 0x22});
    testing::internal::CaptureStdout();
    Expect(Create("DANGLE  TXT"), {0x20, 0xFF});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("＜注意＞"), std::string::npos);
    EXPECT_FALSE(fs::exists(Outside / "made.txt"));
    EXPECT_TRUE(fs::is_symlink(Drives.Dir[0] / "DANGLE.TXT"));
}

// The settings and trace files in a drive: not listed, and not reached even under a name
// an older listing still holds.
TEST_F(ConfineTest, OwnFilesAreNeitherListedNorReached) {
    const fs::path a = Drives.Dir[0];
    std::ofstream(a / "QevW.Ini") << "[Drives]\nConfine=1\n";
    std::ofstream(Drives.Root / "line.trace") << "rows";
    fs::create_symlink("QevW.Ini", a / "LINK.INI");
    fs::create_symlink("../line.trace", a / "TRACE.TXT");
    fs::create_hard_link(a / "QevW.Ini", a / "HARD.INI");
    Rescan(); // as before the service knew them
    Service.SetOwnFiles({(a / "QevW.Ini").string(), (Drives.Root / "line.trace").string()});
    testing::internal::CaptureStdout();
    for (const char* name : {"QevW    Ini", "LINK    INI", "TRACE   TXT", "HARD    INI"}) {
        SCOPED_TRACE(name);
        Expect(Open(0x03, name), {0x21, 0xFF});
        Expect(TBytes{0x2E, 0x00} + N(name), {0x2E, 0xFF});
        Expect(TBytes{0x2D, 0x00} + N(name) + N("OTHER   INI"), {0x2D, 0xFF});
    }
    Expect(Create("QevW    Ini"), {0x20, 0xFF});
    // Delete rescans: now none of them is listed, whatever the pattern.
    Expect(TBytes{0x2E, 0x00} + N("IN      TXT"), {0x2E, 0x2E});
    Expect(TBytes{0x2C, 0x00, 0x00, 0x02, 0x00} + N("???????????"),
           TBytes{0x2C, 0x2C, 0x02, 0x00} + N("SUB        "));
    Expect(TBytes{0x2C, 0x00, 0x00, 0x03, 0x00} + N("???????????"), {0x2C, 0x02});
    testing::internal::GetCapturedStdout();
    std::ifstream in(a / "QevW.Ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Drives]\nConfine=1\n");
    EXPECT_TRUE(fs::is_symlink(a / "LINK.INI"));
    EXPECT_FALSE(fs::exists(a / "OTHER.INI"));
}

TBytes Rename(const char* from, const char* to) {
    return TBytes{0x2D, 0x00} + N(from) + N(to);
}
TBytes Delete(const char* name) {
    return TBytes{0x2E, 0x00} + N(name);
}
// The same commands on drive B: (the drive byte follows the command byte).
TBytes OnB(TBytes request) {
    request[request[0] == 0x20 || request[0] == 0x21 ? 2 : 1] = 0x01;
    return request;
}

// A drive inside another's tree, whose directory that other drive renames and replaces by
// a link out: the drive keeps to the directory it was given, and since that is no longer
// at its path it reaches nothing at all there, confined as a network line always is.
TEST_F(ConfineTest, ATreeReplacedByALinkOutReachesNothing) {
    const fs::path t = Drives.Dir[0];
    fs::create_directory(t / "b");
    std::ofstream(t / "b/MINE.TXT") << "mine";
    fs::create_symlink(Outside, t / ".o");
    std::ofstream(Outside / "SECRET.TXT") << "secret";
    SetDriveDirectory(Drives.Set[1], (t / "b").c_str());
    Drives.Set.options.confined = true;
    Drives.Set.options.findAttribute = 0x37;
    Rescan();
    const auto before = Snapshot();
    testing::internal::CaptureStdout();
    Expect(OnB(Open(0x01, "MINE    TXT")), {0x21, 0x21}); // served while it is there
    Expect({0x22, 0x01}, {0x22, 0x22});
    Expect(Rename("b          ", "b0         "), {0x2D, 0x2D});
    Expect(Rename(".o         ", "b          "), {0x2D, 0x2D});
    EXPECT_TRUE(fs::is_symlink(t / "b"));
    const struct {
        const char* what;
        TBytes request;
        TBytes reply;
    } rows[] = {
        {"read a file outside", OnB(Open(0x01, "SECRET  TXT")), {0x21, 0xFF}},
        {"create outside", OnB(Create("NEW     TXT")), {0x20, 0xFF}},
        {"the directory it was given, now b0", OnB(Open(0x01, "MINE    TXT")), {0x21, 0xFF}},
        {"search", OnB(TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("???????????")), {0x2C, 0x02}},
        {"initialize within", OnB(Initialize(".")), {0x3F, 0x3F}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Expect(row.request, row.reply);
        EXPECT_EQ(Snapshot(), before);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" [ Directory gone ] B: '" + (t / "b").string() + "'"), std::string::npos)
        << out;
    EXPECT_EQ(Owner.Table[1].hostFile, -1);
    EXPECT_FALSE(fs::exists(Outside / "NEW.TXT"));
    // Given again (the window's choice), the drive serves what the path now leads to.
    SetDriveDirectory(Drives.Set[1], (t / "b0").c_str());
    Rescan();
    Expect(OnB(Open(0x01, "MINE    TXT")), {0x21, 0x21});
    Expect({0x22, 0x01}, {0x22, 0x22});
}

// The settings file's directory inside a drive, renamed on the host after start: its files
// are still the program's own there, and the pocket computer cannot move that directory
// (nor one that holds it) or put anything into it under an own file's name.
TEST_F(ConfineTest, OwnFilesAreKnownInTheirDirectoryAfterItIsRenamed) {
    const fs::path a = Drives.Dir[0];
    fs::create_directories(a / "up/conf");
    const std::string settings = "[Qev on Win32]\nDir-A=" + a.string() + "\n";
    std::ofstream(a / "up/conf/QevW.Ini") << settings;
    Service.SetOwnFiles({(a / "up/conf/QevW.Ini").string(), (a / "up/conf/line.trc").string()});
    fs::rename(a / "up/conf", a / "up/conf2");
    std::ofstream(a / "up/conf2/OTHER.INI") << "[Drives]\nConfine=0\n";
    testing::internal::CaptureStdout();
    Expect(Initialize("up/conf2"), {0x3F, 0x3F});
    EXPECT_STREQ(GetPath(Drives.Set[0]), (a / "up/conf2").c_str());
    Expect(TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("QevW    Ini"), {0x2C, 0x02});
    Expect(Open(0x01, "QevW    Ini"), {0x21, 0xFF});
    Expect(Delete("QevW    Ini"), {0x2E, 0xFF});
    // The trace file's place, empty now, takes nothing under its name.
    Expect(Rename("OTHER   INI", "line    trc"), {0x2D, 0xFF});
    Expect(Create("line    trc"), {0x20, 0xFF});
    EXPECT_FALSE(fs::exists(a / "up/conf2/line.trc"));
    Expect(Initialize(".."), {0x3F, 0x3F});
    Expect(Rename("conf2      ", "conf3      "), {0x2D, 0xFF});
    Expect(Initialize(".."), {0x3F, 0x3F});
    Expect(Rename("up         ", "up2        "), {0x2D, 0xFF});
    testing::internal::GetCapturedStdout();
    std::ifstream in(a / "up/conf2/QevW.Ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), settings);
    EXPECT_TRUE(fs::is_directory(a / "up/conf2"));
    // Any other directory moves as before.
    fs::create_directory(a / "free");
    Rescan();
    Expect(Rename("free       ", "free2      "), {0x2D, 0x2D});
}

// Read-only belongs to the tree a read-only drive was given: another drive moved into it,
// or reaching into it through a link, changes nothing there; outside, it writes as before.
TEST_F(ConfineTest, AReadOnlyTreeStaysUnchangedForEveryDrive) {
    const fs::path a = Drives.Dir[0];
    std::ofstream(a / "OLD.TXT") << "old";
    fs::create_symlink(a / "OLD.TXT", Drives.Dir[1] / "LINK.TXT");
    Drives.Set.SetReadOnlyLetters("a");
    Drives.Set.options.confined = false;
    SetDriveDirectory(Drives.Set[2], Drives.Root.c_str());
    Rescan();
    testing::internal::CaptureStdout();
    Expect(OnB(Open(0x02, "LINK    TXT")), {0x21, 0xFF});
    Expect(OnB(Create("MINE    TXT")), {0x20, 0x20});
    Expect({0x22, 0x01}, {0x22, 0x22});
    Expect(TBytes{0x2D, 0x02} + N("a          ") + N("a2         "), {0x2D, 0xFF});
    Expect(OnB(Initialize("A:")), {0x3F, 0x3F});
    EXPECT_STREQ(GetPath(Drives.Set[1]), a.c_str());
    const struct {
        const char* what;
        TBytes request;
        TBytes reply;
    } rows[] = {
        {"create", OnB(Create("NEW     TXT")), {0x20, 0xFF}},
        {"open to write", OnB(Open(0x02, "OLD     TXT")), {0x21, 0xFF}},
        {"open to read and write", OnB(Open(0x03, "OLD     TXT")), {0x21, 0xFF}},
        {"delete", OnB(Delete("OLD     TXT")), {0x2E, 0xFF}},
        {"rename", OnB(Rename("OLD     TXT", "NEW     TXT")), {0x2D, 0xFF}},
        {"open to read", OnB(Open(0x01, "OLD     TXT")), {0x21, 0x21}},
    };
    Owner.ReadOnlyRefusals.clear();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Expect(row.request, row.reply);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Owner.ReadOnlyRefusals, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_NE(out.find(" [ Read-only ] B: Create refused: '" + (a / "NEW.TXT").string() + "'"),
              std::string::npos)
        << out;
    std::ifstream in(a / "OLD.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_FALSE(fs::exists(a / "NEW.TXT"));
    EXPECT_TRUE(fs::exists(Drives.Dir[1] / "MINE.TXT"));
    EXPECT_TRUE(fs::is_directory(a));
}

} // namespace
} // namespace qevw::test
