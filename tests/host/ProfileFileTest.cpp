/*
 * Checks reading and writing of an INI file: finding values by section and key, turning texts into
 * integers, and changing entries while the other lines stay. The tests on disk write a text, go
 * through TIniFile or the functions beneath it, and compare the resulting bytes. A write replaces
 * the file through a temporary one, so many tests also check that no such file is left and that
 * links, directories and sockets in its place survive. Failures appear as an exception with a
 * Japanese message from TIniFile, and as false with errno from the plain functions. The builder
 * and integer tests need no file.
 */
#include "host/ProfileFile.h"
#include "host/IniFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

using host::TIniFile;

// Gives each test a new directory of its own and the path of a settings file in it. The file
// itself is not created, so a test that does not call Put starts without one.
class ProfileFileTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array: mkdtemp puts the final name in place of the X's.
        char tmpl[] = "/tmp/qevw-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/QevW.Ini";
    }
    void TearDown() override { std::system(("rm -rf --one-file-system '" + dir + "'").c_str()); }

    // Binary mode, so that CRLF and LF reach the disk exactly as the test spells them.
    void Put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string Get() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Not a count: gives 1 if the directory holds exactly one entry and 0 for none or several. ls
    // -A includes names starting with a dot, which the temporary files have, and a directory
    // counts as an entry too.
    int FilesInDir() const {
        return std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()) == 0 ? 1 : 0;
    }

    std::string dir, file;
};

// The text mixes line ends, blanks around names and values, and quotes, all of which must vanish
// from the result. "[ comm ]" and "[Comm]" are one name, so the second section is never reached.
TEST_F(ProfileFileTest, ReadsByTheWindowsRules) {
    Put("; kept comment\r\n"
        "[Qev on Win32]\r\n"
        "  Dir-A =  /home/pc/a  \r\n"
        "dir-b=\"/quoted path\"\r\n"
        "Dir-C=\r\n"
        "[ comm ]\n"
        "PORT=0x3\n"
        "BaudRate=fast\n"
        "Parity=\n"
        "DataSize=$7\n"
        "[Comm]\n"
        "Port=9\n");
    const TIniFile ini(file);
    struct Row {
        const char* section;
        const char* key;
        std::string want;
    } rows[] = {
        {"QEV ON WIN32", "dir-a", "/home/pc/a"}, // names without case, blanks trimmed
        {"Qev on Win32", "Dir-B", "/quoted path"},
        {"Qev on Win32", "Dir-C", ""},        // present and empty is not the default
        {"Qev on Win32", "Dir-D", "default"}, // absent
        {"Nowhere", "Dir-A", "default"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        EXPECT_EQ(ini.ReadString(r.section, r.key, "default"), r.want);
    }
    // The first of two sections of one name is the one read.
    EXPECT_EQ(ini.ReadInteger("Comm", "Port", 1), 3);
    // A text that is no number gives the default, and so does an empty one, although ReadString
    // returns the empty text for a key that is present. "$7" is hexadecimal, hence 7 and not 8.
    EXPECT_EQ(ini.ReadInteger("Comm", "BaudRate", 9600), 9600);
    EXPECT_EQ(ini.ReadInteger("Comm", "Parity", 1), 1);
    EXPECT_EQ(ini.ReadInteger("Comm", "DataSize", 8), 7);
}

// An empty optional means no number. Leading blanks are allowed, trailing ones are not. Decimal
// texts must fit 32 signed bits, so 2147483648 is refused, while hexadecimal ones may use all 32
// bits and wrap: $FFFFFFFF is -1, and $100000000, one bit longer, is refused.
TEST(StrToIntTest, IntegerTexts) {
    struct Row {
        const char* text;
        std::optional<std::int32_t> want;
    } rows[] = {
        {"9600", 9600},     {"  -5", -5},
        {"+12", 12},        {"0x3", 3},
        {"0X1f", 31},       {"$FF", 255},
        {"0x", {}},         {"$", {}},
        {"", {}},           {"fast", {}},
        {"12 ", {}},        {"2147483647", 2147483647},
        {"2147483648", {}}, {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},  {"$100000000", {}},
        {"0", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(host::StrToIntOpt(r.text), r.want);
    }
}

// There is no file at first, so the first write creates it. New sections and keys follow in the
// order of the calls.
TEST_F(ProfileFileTest, WritesCreateFileSectionAndKeyInOrder) {
    TIniFile ini(file);
    ini.WriteString("Qev on Win32", "Dir-A", "/a");
    ini.WriteString("Qev on Win32", "Dir-B", "/b");
    ini.WriteInteger("Comm", "Port", 1);
    ini.WriteInteger("Comm", "Parity", -1);
    EXPECT_EQ(Get(), "[Qev on Win32]\nDir-A=/a\nDir-B=/b\n[Comm]\nPort=1\nParity=-1\n");
    EXPECT_EQ(FilesInDir(), 1) << "no temporary file left behind";
}

// The existing key is found without regard to case and its line is replaced, name included: "port
// = 2" becomes "Port=5". The new key goes right after it, ahead of the line without "=" and the
// blank line, so it stays with its section's keys. CRLF line ends come back as LF.
TEST_F(ProfileFileTest, RewriteKeepsOtherLinesAndSectionsAndReplacesInPlace) {
    Put("; my settings\r\n"
        "[Devices]\r\n"
        "COM1=/dev/ttyUSB0\r\n"
        "\r\n"
        "[comm]\r\n"
        "port = 2\r\n"
        "junk line\r\n"
        "\r\n"
        "[Other]\r\n"
        "x=1\r\n");
    TIniFile ini(file);
    ini.WriteInteger("Comm", "Port", 5);
    ini.WriteInteger("Comm", "BaudRate", 19200);
    EXPECT_EQ(Get(), "; my settings\n"
                     "[Devices]\n"
                     "COM1=/dev/ttyUSB0\n"
                     "\n"
                     "[comm]\n"
                     "Port=5\n"
                     "BaudRate=19200\n"
                     "junk line\n"
                     "\n"
                     "[Other]\n"
                     "x=1\n");
    EXPECT_EQ(ini.ReadString("devices", "com1", ""), "/dev/ttyUSB0");
}

// A null value differs from an empty one, which would leave "k=" in place. Without a key the
// section goes with its header and all it holds, and the sections after it stay.
TEST_F(ProfileFileTest, NullValueRemovesKeyAndNullKeyRemovesSection) {
    Put("[A]\nk=1\nj=2\n[B]\nm=3\n");
    ASSERT_TRUE(host::WritePrivateProfileString("a", "K", nullptr, file));
    EXPECT_EQ(Get(), "[A]\nj=2\n[B]\nm=3\n");
    ASSERT_TRUE(host::WritePrivateProfileString("A", nullptr, nullptr, file));
    EXPECT_EQ(Get(), "[B]\nm=3\n");
}

// Only the value read back is checked, so the test does not tell whether the cut is made on
// writing or on reading.
TEST_F(ProfileFileTest, TextValuesAreCutAt1023Bytes) {
    TIniFile ini(file);
    ini.WriteString("S", "K", std::string(1500, 'x'));
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(1023, 'x'));
}

TEST_F(ProfileFileTest, FailedReplaceRaisesAndLeavesNoTemporaryFile) {
    // A directory where the file should be: the new text is written, but cannot replace it.
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    // The entry inside makes the directory non-empty, so its survival below shows that the failed
    // write did not clear it away.
    ASSERT_EQ(::mkdir((file + "/keep").c_str(), 0700), 0);
    TIniFile ini(file);
    try {
        ini.WriteString("S", "K", "new");
        ADD_FAILURE() << "no exception";
    } catch (const host::EIniFileException& e) {
        EXPECT_EQ(e.Message(), file + " に書き込めません: " + std::strerror(EISDIR));
    }
    // The one entry allowed is the directory standing at the file's path.
    EXPECT_EQ(FilesInDir(), 1) << "the temporary file must be removed";
    struct stat st {};
    EXPECT_EQ(::stat((file + "/keep").c_str(), &st), 0);
}

// A write does not create the missing directory; the user sees the path and the system's reason in
// one message.
TEST_F(ProfileFileTest, MissingDirectoryRaisesTheWriteMessage) {
    TIniFile ini(dir + "/gone/QevW.Ini");
    try {
        ini.WriteInteger("Comm", "Port", 1);
        ADD_FAILURE() << "no exception";
    } catch (const host::EIniFileException& e) {
        EXPECT_EQ(e.Message(), dir + "/gone/QevW.Ini に書き込めません: " + std::strerror(ENOENT));
    }
}

TEST_F(ProfileFileTest, EntriesTogetherGiveWhatTheSingleWritesGiveInOneReplacement) {
    // The second section exists under another spelling and the first one does not, so the entries
    // cover both adding and replacing. They are also out of section order: "Dir-B" comes last but
    // belongs to the section of the first entry.
    const std::string before = "; kept\n[Devices]\nCOM1=/dev/x\n\n[comm]\nport = 2\n";
    const std::vector<host::TProfileEntry> entries = {{"Qev on Win32", "Dir-A", "/a"},
                                                      {"Comm", "Port", "1"},
                                                      {"Comm", "BaudRate", "9600"},
                                                      {"Qev on Win32", "Dir-B", "/b"}};
    Put(before);
    for (const auto& e : entries)
        ASSERT_TRUE(host::WritePrivateProfileString(e.Section.c_str(), e.Key.c_str(),
                                                    e.Value.c_str(), file));
    const std::string single = Get();
    Put(before);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Taken after the second Put, which rewrites the file in place and would keep the number. A
    // different number after WriteEntries therefore means that another file has taken the name.
    const ino_t old = st.st_ino;
    TIniFile(file).WriteEntries(entries);
    EXPECT_EQ(Get(), single);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, old) << "replaced, not rewritten in place";
    EXPECT_EQ(FilesInDir(), 1);
    // Starts from an empty text, so only the entries appear, gathered by section: "Dir-B" moves up
    // beside "Dir-A".
    EXPECT_EQ(host::ProfileText(entries),
              "[Qev on Win32]\nDir-A=/a\nDir-B=/b\n[Comm]\nPort=1\nBaudRate=9600\n");
}

// Writing replaces a file by name, and done at the link's own path that would turn the link into a
// plain file and leave the target stale. The new text must therefore land where the link leads,
// even if nothing is there yet.
TEST_F(ProfileFileTest, WritesThroughASymbolicLinkWhichStays) {
    ASSERT_EQ(::mkdir((dir + "/dotfiles").c_str(), 0700), 0);
    struct TCase {
        const char* name;
        const char* target; // as the link holds it
        bool exists;
    };
    for (const TCase c :
         {TCase{"relative", "dotfiles/qevw.ini", true}, TCase{"absolute", nullptr, true},
          TCase{"dangling", "dotfiles/new.ini", false}}) {
        SCOPED_TRACE(c.name);
        // The absolute target is null in the table because the temporary directory's name is known
        // only now. A relative target counts from the link's directory, which is dir.
        const std::string target = c.target != nullptr ? c.target : dir + "/dotfiles/abs.ini";
        const std::string real = target[0] == '/' ? target : dir + "/" + target;
        if (c.exists)
            std::ofstream(real) << "[Devices]\nCOM1=/dev/x\n";
        ::unlink(file.c_str());
        ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
        TIniFile(file).WriteEntries({{"Comm", "Port", "3"}});
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        std::ifstream in(real);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(),
                  std::string(c.exists ? "[Devices]\nCOM1=/dev/x\n" : "") + "[Comm]\nPort=3\n");
        EXPECT_EQ(TIniFile(file).ReadInteger("Comm", "Port", 0), 3);
    }
    // The pattern needs one more character after "QevW.Ini", so it does not match the link's own
    // name.
    EXPECT_EQ(
        std::system(
            ("test -z \"$(ls -A '" + dir + "' '" + dir + "/dotfiles' | grep QevW.Ini.)\"").c_str()),
        0)
        << "no temporary file left in either directory";
}

// The link points to itself, so there is no file to write to. The message has its own wording for
// this case, and the system's code is kept in SystemError.
TEST_F(ProfileFileTest, LinkLoopRaisesItsReason) {
    ASSERT_EQ(::symlink("QevW.Ini", file.c_str()), 0);
    try {
        TIniFile(file).WriteInteger("Comm", "Port", 1);
        ADD_FAILURE() << "no exception";
    } catch (const host::EIniFileException& e) {
        EXPECT_EQ(e.Message(),
                  file + " に書き込めません: "
                         "シンボリックリンクが輪になっていて、行き着くファイルがありません");
        EXPECT_EQ(e.SystemError, ELOOP);
    }
}

// A text parsed as it comes, in pieces cut anywhere (inside a CRLF, a key, a section's
// header), holds what the whole text holds and gives it back byte for byte.
TEST(ProfileBuilderTest, PiecesCutAnywhereGiveTheWholeTextsProfile) {
    // The texts cover a last line without an end, mixed CRLF and LF, quotes, and a key ahead of
    // any header, which is looked up below with an empty section name.
    const std::string texts[] = {
        "; head\r\n[Comm]\r\nPort = 3\r\n\r\n[Names]\nAliases=0\nlast line without end",
        "[A]\nx=1\n[B]\ny=\"two\"\n",
        "no section=here\n\n\n[Comm]\nPort=1",
    };
    for (const std::string& text : texts) {
        const host::TProfile whole(text);
        // The first piece runs from empty (cut 0) to the whole text, and the rest follows in steps
        // of 1, of 3 or all at once, since size + 1 always reaches past the end.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            for (const std::size_t step : {std::size_t{1}, std::size_t{3}, text.size() + 1}) {
                SCOPED_TRACE(text + " cut " + std::to_string(cut) + " step " +
                             std::to_string(step));
                host::TProfile::TBuilder builder;
                builder.Add(std::string_view(text).substr(0, cut));
                for (std::size_t at = cut; at < text.size(); at += step)
                    builder.Add(std::string_view(text).substr(at, step));
                // Finish is called on an rvalue: the builder is given up here, so each round makes
                // a new one.
                host::TProfile pieces = std::move(builder).Finish();
                EXPECT_EQ(pieces.Text(), whole.Text());
                for (const auto& [section, key] : {std::pair{"Comm", "Port"},
                                                   {"Names", "Aliases"},
                                                   {"B", "y"},
                                                   {"", "no section"}})
                    EXPECT_EQ(pieces.Value(section, key), whole.Value(section, key));
                // A change goes to the section it belongs in, whichever piece holds it.
                pieces.Set("Comm", "Port", "9");
                // Changes a copy, because whole is compared again in the rounds that follow.
                host::TProfile changed = whole;
                changed.Set("Comm", "Port", "9");
                EXPECT_EQ(pieces.Text(), changed.Text());
            }
        }
    }
}

// A file longer than one read, lines across the reads' bounds: every key is read, and the
// file written back is the file byte for byte, changed where it was set.
TEST_F(ProfileFileTest, ALargeFileIsReadAndWrittenWhole) {
    // The value length is i % 97, so line lengths keep changing and a bound between two reads can
    // fall anywhere in a line. Key0, Key97 and so on have empty values, which must not come back
    // as the default "?".
    std::string text = "[Big]\n";
    for (int i = 0; text.size() < 300000; ++i)
        text += "Key" + std::to_string(i) + "=" +
                std::string(static_cast<std::size_t>(i % 97), 'v') + "\n";
    text += "[Comm]\nPort=2\n";
    Put(text);
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadErrorCode(), 0);
    EXPECT_EQ(ini.ReadInteger("Comm", "Port", 0), 2);
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(ini.ReadString("Big", "Key" + std::to_string(i), "?"),
                  std::string(static_cast<std::size_t>(i % 97), 'v'))
            << i;
    ini.WriteInteger("Comm", "Port", 4);
    // Compared whole, not printed: the text is 300 kB.
    EXPECT_TRUE(Get() == text.substr(0, text.size() - std::strlen("Port=2\n")) + "Port=4\n");
}

// What is there in place of a regular file is named by its kind, links followed; a socket
// (which no open reaches) is a socket, not a missing file.
TEST_F(ProfileFileTest, AReadNamesTheKindOfWhatIsThere) {
    // bind is what creates the socket's file, and that file stays after the descriptor is closed.
    // The path has to fit sun_path, as a longer one is cut.
    const auto makeSocket = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool bound =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    // The kinds have codes of their own in the same error field as errno values. A null reason
    // means that the text is not checked. A missing file is no error: it gives 0 and an empty
    // profile.
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;
        int error;
        const char* reason;
    } rows[] = {
        {"nothing", [](const std::string&) { return true; }, 0, nullptr},
        {"socket", makeSocket, host::IsASocket, "ソケットです"},
        {"link to a socket",
         [&](const std::string& at) {
             return makeSocket(at + ".sock") && ::symlink((at + ".sock").c_str(), at.c_str()) == 0;
         },
         host::IsASocket, "ソケットです"},
        {"FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
         host::IsAFifo, "名前付きパイプ (FIFO) です"},
        {"link to a device",
         [](const std::string& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
         host::IsACharacterDevice, "デバイスです"},
        {"link loop", [](const std::string& at) { return ::symlink("QevW.Ini", at.c_str()) == 0; },
         ELOOP, "シンボリックリンクが輪になっていて、行き着くファイルがありません"},
        {"directory", [](const std::string& at) { return ::mkdir(at.c_str(), 0700) == 0; }, EISDIR,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row made, since each one needs the path free. The glob skips
        // names starting with a dot, and no row makes one.
        std::system(("rm -rf '" + dir + "'/*").c_str());
        ASSERT_TRUE(row.make(file));
        const host::TProfileRead read = host::ReadProfileFile(file);
        EXPECT_EQ(read.Error, row.error);
        EXPECT_TRUE(read.Profile.Text().empty());
        if (row.reason != nullptr) {
            EXPECT_EQ(host::ProfileErrorText(read.Error), row.reason);
        }
        // Nothing of its kind is ever replaced by a write.
        if (row.error != 0) {
            EXPECT_FALSE(host::WritePrivateProfileString("Comm", "Port", "1", file));
            // errno can only hold a system code, so the codes for kinds come back as EINVAL, while
            // ELOOP and EISDIR come back as they are.
            EXPECT_EQ(errno, host::IsKindError(row.error) ? EINVAL : row.error);
        }
    }
}

// Only a regular file named dot, settings name, dot and exactly six letters or digits is a
// leftover. The other names each miss one part of that: seven characters, two, no leading dot, or
// six with "-" and "_" among them. The settings file itself must stay too.
TEST_F(ProfileFileTest, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
    const std::vector<std::string> leftovers = {".QevW.Ini.Ab12Cd", ".QevW.Ini.000000"};
    const std::vector<std::string> others = {".QevW.Ini.toolong", ".QevW.Ini.ab", "QevW.Ini.Ab12Cd",
                                             ".QevW.Ini.a-b_cd", "QevW.Ini"};
    for (const std::string& name : leftovers)
        std::ofstream(dir + "/" + name) << "half";
    for (const std::string& name : others)
        std::ofstream(dir + "/" + name) << "mine";
    // The name fits the pattern, so only its being a directory can save it.
    ASSERT_EQ(::mkdir((dir + "/.QevW.Ini.DIR123").c_str(), 0700), 0);
    host::RemoveProfileLeftovers(file);
    struct stat st {};
    for (const std::string& name : leftovers)
        EXPECT_NE(::stat((dir + "/" + name).c_str(), &st), 0) << name;
    for (const std::string& name : others)
        EXPECT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(::stat((dir + "/.QevW.Ini.DIR123").c_str(), &st), 0) << "a directory is no leftover";
}

} // namespace
