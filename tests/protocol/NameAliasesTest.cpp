// Every command that takes a name, through the aliases of names that 8+3 cannot carry.
#include "ProtocolFixture.h"

namespace qevw::test {
namespace {

class NameAliasesTest : public TServiceTest {
protected:
    // Drive A: lists ".", "..", "AB CD.TXT" as ABCD~1.TXT, AB.TXT, "My Document.txt" as
    // MYDOCU~1.TXT, readme.txt, "verylongfilename.text" as VERYLO~1.TEX.
    void SetUp() override {
        Drives.Write(0, "My Document.txt", "my document");
        Drives.Write(0, "verylongfilename.text", "a long name");
        Drives.Write(0, "AB CD.TXT", "ab cd");
        Drives.Write(0, "AB.TXT", "ab");
        Drives.Write(0, "readme.txt", "read me");
        Rescan();
    }
    void TearDown() override {
        Drives.Set.options.aliases = 1;
        Drives.Set.options.ignoreCase = 0;
    }
    static TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }
    static TBytes Attribute(std::uint8_t sub, const char* name) {
        return TBytes{0x2B, 0x00, sub} + N(name); // drive A:
    }
};

TEST_F(NameAliasesTest, SearchAttributeAndOpenGoThroughTheAlias) {
    // Search 0x00 from 0, '????????TXT': the first is ABCD~1.TXT, at index 2.
    Expect(TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("????????TXT"),
           TBytes{0x2C, 0x2C, 0x02, 0x00} + N("ABCD~1  TXT"));
    Expect(TBytes{0x2C, 0x00, 0x80, 0x00, 0x00} + N("MYDOCU~1TXT"), // hidden ones included
           TBytes{0x2C, 0x2C, 0x04, 0x00} + N("MYDOCU~1TXT"));
    Expect(TBytes{0x2C, 0x00, 0x01, 0x06, 0x00} + N("VERYLO~?TE?"), // backward from the last
           TBytes{0x2C, 0x2C, 0x06, 0x00} + N("VERYLO~1TEX"));
    const TBytes attribute = Serve(Attribute(0x00, "MYDOCU~1TXT"));
    ASSERT_EQ(attribute.size(), 10u) << Hex(attribute);
    EXPECT_EQ(attribute[2], 0x20);                            // archive
    EXPECT_EQ(TBytes(attribute.begin() + 7, attribute.end()), // size, 3 bytes
              TBytes({11, 0x00, 0x00}));
    Expect(Attribute(0x01, "VERYLO~1TEX"), {0x2B, 0x2B});

    Expect(TBytes{0x21, 0x03, 0x00, 0x01} + N("MYDOCU~1TXT"), {0x21, 0x21});
    Expect({0x25, 0x03}, {0x25, 0x01, 'm'}); // Read Byte: the file behind the alias
    Expect({0x2A, 0x03, 0x01}, TBytes{0x2A, 0x2A} + N("MYDOCU~1TXT") + TBytes{0x20});
    Expect({0x22, 0x03}, {0x22, 0x22});
}

TEST_F(NameAliasesTest, CreateRenameAndDeleteWorkOnTheFileBehindTheAlias) {
    // Create of a listed alias: its file exists, so it is refused and kept.
    Expect(TBytes{0x20, 0x01, 0x00, 0x20} + N("MYDOCU~1TXT"), {0x20, 0xFF});
    EXPECT_EQ(Drives.Read(0, "My Document.txt"), Text("my document"));
    EXPECT_FALSE(Drives.Exists(0, "MYDOCU~1.TXT"));
    // Rename onto a listed alias: the name exists.
    Expect(TBytes{0x2D, 0x00} + N("AB      TXT") + N("VERYLO~1TEX"), {0x2D, 0xFF});
    EXPECT_EQ(Drives.Read(0, "AB.TXT"), Text("ab"));
    // Rename of an alias moves the host file behind it.
    Expect(TBytes{0x2D, 0x00} + N("VERYLO~1TEX") + N("SHORT   TXT"), {0x2D, 0x2D});
    EXPECT_FALSE(Drives.Exists(0, "verylongfilename.text"));
    EXPECT_EQ(Drives.Read(0, "SHORT.TXT"), Text("a long name"));
    // The cut name is listed nowhere and reaches nothing: AB.TXT stays.
    Expect(TBytes{0x20, 0x01, 0x00, 0x20} + N("AB CD   TXT"), {0x20, 0xFF});
    Expect(TBytes{0x2E, 0x00} + N("AB CD   TXT"), {0x2E, 0xFF});
    EXPECT_EQ(Drives.Read(0, "AB.TXT"), Text("ab"));
    Expect(TBytes{0x2E, 0x00} + N("ABCD~1  TXT"), {0x2E, 0x2E});
    EXPECT_FALSE(Drives.Exists(0, "AB CD.TXT"));
    EXPECT_TRUE(Drives.Exists(0, "AB.TXT"));
    // Create of a name that is not listed uses the name sent.
    Expect(TBytes{0x20, 0x01, 0x00, 0x20} + N("ABCD~1  TXT"), {0x20, 0x20});
    EXPECT_TRUE(Drives.Exists(0, "ABCD~1.TXT"));
    Expect({0x22, 0x01}, {0x22, 0x22});
}

TEST_F(NameAliasesTest, WithoutAliasesTheListingAndTheCutNameAreAsBefore) {
    Drives.Set.options.aliases = 0;
    Rescan();
    Expect(TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("????????TXT"),
           TBytes{0x2C, 0x2C, 0x02, 0x00} + N("AB CD   TXT"));
    Expect(TBytes{0x2C, 0x00, 0x00, 0x05, 0x00} + N("???????????"),
           TBytes{0x2C, 0x2C, 0x05, 0x00} + N("readme  txt"));
    Expect(TBytes{0x2C, 0x00, 0x00, 0x06, 0x00} + N("???????????"),
           TBytes{0x2C, 0x2C, 0x06, 0x00} + N("verylongtex"));
    // The listed name of "AB CD.TXT" leads to AB.TXT, which it deletes.
    Expect(TBytes{0x2E, 0x00} + N("AB CD   TXT"), {0x2E, 0x2E});
    EXPECT_FALSE(Drives.Exists(0, "AB.TXT"));
    EXPECT_TRUE(Drives.Exists(0, "AB CD.TXT"));
}

TEST_F(NameAliasesTest, IgnoreCaseReachesLowerCaseNamesAndGuardsCreate) {
    Expect(TBytes{0x21, 0x02, 0x00, 0x01} + N("README  TXT"), {0x21, 0xFF});
    Drives.Set.options.ignoreCase = 1;
    Expect(TBytes{0x21, 0x02, 0x00, 0x01} + N("README  TXT"), {0x21, 0x21});
    Expect({0x25, 0x02}, {0x25, 0x01, 'r'});
    Expect({0x2A, 0x02, 0x01}, TBytes{0x2A, 0x2A} + N("readme  txt") + TBytes{0x20});
    Expect({0x22, 0x02}, {0x22, 0x22});
    Expect(TBytes{0x2C, 0x00, 0x00, 0x00, 0x00} + N("mydocu~1???"),
           TBytes{0x2C, 0x2C, 0x04, 0x00} + N("MYDOCU~1TXT"));
    // Create of README.TXT beside readme.txt is refused, and nothing changes.
    Expect(TBytes{0x20, 0x01, 0x00, 0x20} + N("README  TXT"), {0x20, 0xFF});
    EXPECT_EQ(Drives.Read(0, "readme.txt"), Text("read me"));
    EXPECT_FALSE(Drives.Exists(0, "README.TXT"));
    Expect(TBytes{0x2E, 0x00} + N("Readme  Txt"), {0x2E, 0x2E});
    EXPECT_FALSE(Drives.Exists(0, "readme.txt"));
}

// On a drive whose names all fit 8+3, a name with '?' that is not listed as sent reaches
// the file its text spells whenever it matches that file's listed name, aliases on or off;
// a name that spells a listed file it does not match stays refused with aliases.
TEST_F(NameAliasesTest, AFittingNameMatchedAsSentReachesItsFileAliasesOnOrOff) {
    struct TStep {
        TBytes request;
        TBytes reply;
    };
    struct TRow {
        const char* what;
        std::vector<TStep> steps;
        const char* gone;  // a host file the steps remove, or nullptr
        const char* added; // one they make, or nullptr
    };
    const auto frame = [](std::initializer_list<std::uint8_t> head, const char* name) {
        return TBytes(head) + N(name);
    };
    const TRow rows[] = {
        {"Open, the '?' after the first blank",
         {{frame({0x21, 0x05, 0x01, 0x01}, "T2001 ??TXT"), {0x21, 0x21}},
          {{0x25, 0x05}, {0x25, 0x01, 'T'}},
          {{0x22, 0x05}, {0x22, 0x22}}},
         nullptr,
         nullptr},
        {"Delete of a name without extension",
         {{frame({0x2E, 0x01}, "N2        ?"), {0x2E, 0x2E}}},
         "N2",
         nullptr},
        {"Rename's old name",
         {{frame({0x2D, 0x01}, "F04   ? BIN") + N("G04     BIN"), {0x2D, 0x2D}}},
         "F04.BIN",
         "G04.BIN"},
        {"Attribute after a Create of the name",
         {{frame({0x20, 0x06, 0x01, 0x20}, "s?a?t     ?"), {0x20, 0x20}},
          {{0x22, 0x06}, {0x22, 0x22}},
          {frame({0x2B, 0x01, 0x01}, "s?a?t     ?"), {0x2B, 0x2B}}},
         nullptr,
         "s?a?t"},
        {"a lower-case name through a pattern",
         {{frame({0x21, 0x05, 0x01, 0x01}, "readme ?txt"), {0x21, 0x21}},
          {{0x25, 0x05}, {0x25, 0x01, 'r'}},
          {{0x22, 0x05}, {0x22, 0x22}}},
         nullptr,
         nullptr},
        {"a path the sent name does not match is refused either way",
         {{frame({0x21, 0x05, 0x01, 0x01}, "T2001 X?TXT"), {0x21, 0xFF}}},
         nullptr,
         nullptr},
    };
    const char* files[] = {"T2001.TXT", "N2", "F04.BIN", "readme.txt"};
    for (const std::int32_t ignoreCase : {0, 1}) {
        for (const TRow& row : rows) {
            for (const std::int32_t aliases : {1, 0}) {
                SCOPED_TRACE(std::string(row.what) + ", aliases " + std::to_string(aliases) +
                             ", ignore case " + std::to_string(ignoreCase));
                Drives.Set.options.aliases = aliases;
                Drives.Set.options.ignoreCase = ignoreCase;
                std::filesystem::remove_all(Drives.Dir[1]);
                std::filesystem::create_directory(Drives.Dir[1]);
                for (const char* file : files)
                    Drives.Write(1, file, std::string(file) + " data");
                Drives.Write(1, "stat", "stat");
                Rescan();
                for (const TStep& step : row.steps)
                    Expect(step.request, step.reply);
                for (const char* file : files) {
                    const bool gone = row.gone != nullptr && file == std::string(row.gone);
                    EXPECT_EQ(Drives.Exists(1, file), !gone) << file;
                }
                if (row.added != nullptr) {
                    EXPECT_TRUE(Drives.Exists(1, row.added));
                }
            }
        }
    }
}

// The guard stays: a name that is not listed never reaches a file listed under a name it
// does not match, whatever its '?'.
TEST_F(NameAliasesTest, ANameReachesNoFileListedUnderANameItDoesNotMatch) {
    Drives.Write(0, ".X.TXT", "dot x");
    Drives.Write(0, "X.B.TXT", "x b");
    Drives.Write(0, "A.B.TXT", "a b");
    Rescan();
    const char* refused[] = {"AB CD   TXT", "AB CD?  TXT", "A.B     TXT",
                             ".X      TXT", ".X     ?TXT", "X.B     TXT"};
    for (const std::int32_t ignoreCase : {0, 1}) {
        for (const char* name : refused) {
            SCOPED_TRACE(std::string(name) + ", ignore case " + std::to_string(ignoreCase));
            Drives.Set.options.ignoreCase = ignoreCase;
            Expect(TBytes{0x21, 0x07, 0x00, 0x01} + N(name), {0x21, 0xFF});
            Expect(TBytes{0x2E, 0x00} + N(name), {0x2E, 0xFF});
            Expect(Attribute(0x01, name), {0x2B, 0xFF});
            // Create takes a name that is not listed as sent: never the listed file's.
            Expect(TBytes{0x20, 0x07, 0x00, 0x20} + N(name), {0x20, 0xFF});
        }
    }
    EXPECT_EQ(Drives.Read(0, "AB.TXT"), Text("ab"));
    EXPECT_EQ(Drives.Read(0, ".X.TXT"), Text("dot x"));
    EXPECT_EQ(Drives.Read(0, "X.B.TXT"), Text("x b"));
    // A pattern that matches AB.TXT's own listed name reaches it.
    Expect(TBytes{0x21, 0x07, 0x00, 0x01} + N("AB ?????TXT"), {0x21, 0x21});
    Expect({0x25, 0x07}, {0x25, 0x01, 'a'});
}

} // namespace
} // namespace qevw::test
