#include "drives/NameAliases.h"
#include "drives/PackedName.h"

#include "tests/drives/DriveFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string Packed(const DriveContext* context, int index) {
    return std::string(context->cache[static_cast<std::size_t>(index)].name, PackedNameLength);
}

// Host name -> listed name, for every entry of the drive, and the host names in listing order.
struct TListing {
    std::map<std::string, std::string> names;
    std::vector<std::string> order;
};

TListing Listing(const DriveContext* context) {
    TListing listing;
    for (int i = 0; i < context->count; ++i) {
        const std::string hostName = context->hostNames[static_cast<std::size_t>(i)].text;
        listing.names[hostName] = Packed(context, i);
        listing.order.push_back(hostName);
    }
    return listing;
}

// The packing alone, as a listing without aliases gives it.
std::string PackedAsToday(const std::string& hostName) {
    DirEntry entry{};
    const host::THostDirEntry host{hostName.c_str(), 0x20, 0, 0, 0};
    FillDirEntry(&entry, &host);
    return std::string(entry.name, PackedNameLength);
}

class NameAliasesTest : public TDrivesTest {
protected:
    void Make(const std::vector<std::string>& hostNames) {
        for (const std::string& name : hostNames)
            std::ofstream(Dir / name) << name;
        SetPath(Drive(2), Canonical(Dir.Path()));
    }
    TListing Scan() {
        CaptureStdout();
        RescanDrive(Drive(2));
        Printed = GetCapturedStdout();
        return Listing(Drive(2));
    }

    TTempDir Dir;
    std::string Printed;
};

TEST_F(NameAliasesTest, HostNamesToListedNames) {
    // host name, listed name (11 bytes)
    const std::vector<std::pair<std::string, std::string>> rows{
        // Names that pack back to themselves keep every byte.
        {".", ".          "},
        {"..", "..         "},
        {"README.TXT", "README  TXT"},
        {"readme.txt", "readme  txt"},
        {"MAKEFILE", "MAKEFILE   "},
        {"Makefile.am", "Makefileam "},
        {".profile", ".profile   "},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC  txt"}, // UTF-8, 6 bytes
        {"a*b?.c", "a*b?    c  "},
        {"tab\there", "tab\there   "},
        // A fitting name that looks like an alias keeps it; the alias moves on.
        {"MYDOCU~1.TXT", "MYDOCU~1TXT"},
        // Each kind of misfit.
        {"My Document.txt", "MYDOCU~2TXT"},        // a blank
        {"AB CD.TXT", "ABCD~1  TXT"},              // a blank that would cut the name
        {"verylongfilename.text", "VERYLO~1TEX"},  // too long, both parts
        {"verylongfilename2.text", "VERYLO~2TEX"}, // the same alias taken
        {"two.dots.txt", "TWODOT~1TXT"},           // inner dots dropped
        {"archive.tar.gz", "ARCHIV~1GZ "},         // split at the last dot
        {"noext.", "NOEXT~1    "},                 // a trailing dot: no extension
        {"ABCDEFGHIJKLM", "ABCDEF~1   "},          // no dot: all of it is the stem
        {"what?is*this.txt", "WHAT_I~1TXT"},       // '?' and '*' become '_'
        {"ctl\x01 name.txt", "CTL_NA~1TXT"},       // a control byte becomes '_'
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT", "_~1     TXT"}, // UTF-8 cut: all dropped
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99", "_~2        "},
        {".verylonghidden", "_~1     VER"}, // the dot that starts it is the last one
        {"  .  ", "_~1        "},           // nothing left of either part
    };
    std::vector<std::string> hostNames;
    for (const auto& row : rows) {
        if (row.first != "." && row.first != "..")
            hostNames.push_back(row.first);
    }
    Make(hostNames);
    const TListing listing = Scan();
    ASSERT_EQ(listing.names.size(), rows.size());
    for (const auto& [hostName, listed] : rows) {
        SCOPED_TRACE(hostName);
        ASSERT_EQ(listing.names.count(hostName), 1u);
        EXPECT_EQ(listing.names.at(hostName), listed);
    }
    // The same listing always gives the same aliases, in the same order.
    const TListing again = Scan();
    EXPECT_EQ(again.names, listing.names);
    EXPECT_EQ(again.order, listing.order);
    EXPECT_EQ(Printed, "") << "an unchanged set is not printed again";

    // Without aliases every name is packed as it always was, in the same order.
    Set.options.aliases = 0;
    const TListing plain = Scan();
    EXPECT_EQ(plain.order, listing.order);
    for (int i = 0; i < Drive(2)->count; ++i) {
        SCOPED_TRACE(plain.order[static_cast<std::size_t>(i)]);
        EXPECT_EQ(Packed(Drive(2), i), PackedAsToday(plain.order[static_cast<std::size_t>(i)]));
        EXPECT_EQ(GetAliasHostName(Drive(2), i), nullptr);
    }
    EXPECT_EQ(Printed, " [ Aliases ] C: 0\n");
}

TEST_F(NameAliasesTest, NumbersOfTwoAndThreeDigitsCutTheBase) {
    std::vector<std::string> hostNames;
    for (int i = 1; i <= 120; ++i)
        hostNames.push_back("longname" +
                            std::string(i < 10    ? "00"
                                        : i < 100 ? "0"
                                                  : "") +
                            std::to_string(i) + ".txt");
    Make(hostNames);
    const TListing listing = Scan();
    const std::map<std::string, std::string> expected{
        {"longname001.txt", "LONGNA~1TXT"}, {"longname009.txt", "LONGNA~9TXT"},
        {"longname010.txt", "LONGN~10TXT"}, {"longname099.txt", "LONGN~99TXT"},
        {"longname100.txt", "LONG~100TXT"}, {"longname120.txt", "LONG~120TXT"},
    };
    for (const auto& [hostName, listed] : expected) {
        SCOPED_TRACE(hostName);
        EXPECT_EQ(listing.names.at(hostName), listed);
    }
}

TEST_F(NameAliasesTest, FullCacheOfOneBaseKeepsEveryAliasDistinct) {
    std::vector<std::string> hostNames;
    for (int i = 0; i < 300; ++i)
        hostNames.push_back("same base " + std::to_string(1000 + i));
    Make(hostNames);
    const TListing listing = Scan();
    ASSERT_EQ(Drive(2)->count, CacheCapacity);
    std::map<std::string, int> seen;
    for (const auto& [hostName, listed] : listing.names)
        ++seen[listed];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(CacheCapacity));
    EXPECT_EQ(listing.names.at("same base 1253"), "SAME~254   "); // the last, after "." and ".."
}

TEST_F(NameAliasesTest, AliasesArePrintedWhenTheSetChanges) {
    Make({"My Document.txt", "FITS.TXT", "bad\nname\xFF.txt"});
    Scan();
    EXPECT_EQ(Printed, " [ Aliases ] C: 2\n"
                       " C|MYDOCU~1.TXT|My Document.txt\n"
                       " C|BAD_NA~1.TXT|bad\\x0Aname\\xFF.txt\n");
    const std::vector<TAlias> table = GetAliasTable(Drive(2));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].index, 3); // after ".", ".." and FITS.TXT
    EXPECT_EQ(table[0].listedName, "MYDOCU~1.TXT");
    EXPECT_EQ(table[0].hostName, "My Document.txt");
    Scan();
    EXPECT_EQ(Printed, "");
    std::ofstream(Dir / "My Document.TXT") << "";
    Scan();
    EXPECT_EQ(Printed, " [ Aliases ] C: 3\n"
                       " C|MYDOCU~1.TXT|My Document.TXT\n"
                       " C|MYDOCU~2.TXT|My Document.txt\n"
                       " C|BAD_NA~1.TXT|bad\\x0Aname\\xFF.txt\n");
    std::filesystem::remove(Dir / "My Document.TXT");
    std::filesystem::remove(Dir / "My Document.txt");
    std::filesystem::remove(Dir / "bad\nname\xFF.txt");
    Scan();
    EXPECT_EQ(Printed, " [ Aliases ] C: 0\n");
}

// What a drive printed last is its own: another drive, or the same letter of another set, on
// the same directory prints its aliases as well, under its own options.
TEST_F(NameAliasesTest, EachDriveOfEachSetPrintsItsOwnAliases) {
    Make({"My Document.txt", "FITS.TXT"});
    Scan();
    const std::string printedC = " [ Aliases ] C: 1\n C|MYDOCU~1.TXT|My Document.txt\n";
    EXPECT_EQ(Printed, printedC);
    TDriveSet other;
    other.SetCodepage(0);
    other.options.aliases = 0;
    const std::string dir = Drive(2)->path;
    const struct {
        DriveContext* drive;
        std::string printed;
    } rows[] = {
        {Drive(1), " [ Aliases ] B: 1\n B|MYDOCU~1.TXT|My Document.txt\n"},
        {other[2], ""}, // that set gives none, and has printed none
        {Drive(2), ""}, // as it printed last, whatever the others printed since
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printed);
        SetPath(row.drive, dir);
        CaptureStdout();
        RescanDrive(row.drive);
        EXPECT_EQ(GetCapturedStdout(), row.printed);
    }
    EXPECT_EQ(Listing(other[2]).names.at("My Document.txt"), "My Documtxt");
    EXPECT_EQ(Listing(Drive(2)).names.at("My Document.txt"), "MYDOCU~1TXT");
}

// Drive A: as a rescan would leave it, aliases included.
class AliasLookupTest : public TDrivesTest {
protected:
    void SetUp() override {
        TDrivesTest::SetUp();
        SetPath(Drive(0), "/data");
        AddEntry(Drive(0), ".          ", faDirectory);       // 0
        AddEntry(Drive(0), "..         ", faDirectory);       // 1
        AddAlias(Drive(0), "AB~1    TXT", "A.B.TXT");         // 2
        AddAlias(Drive(0), "ABCD~1  TXT", "AB CD.TXT");       // 3
        AddEntry(Drive(0), "AB      TXT");                    // 4
        AddAlias(Drive(0), "MYDOCU~1TXT", "My Document.txt"); // 5
        AddEntry(Drive(0), "Other   txt");                    // 6
        AddEntry(Drive(0), "README  TXT");                    // 7
        AddEntry(Drive(0), "readme  txt");                    // 8
    }
};

TEST_F(AliasLookupTest, ListedNamesLeadToTheirOwnEntry) {
    const struct {
        const char* packed;
        const char* checked; // nullptr: no path
        const char* unchecked;
    } rows[] = {
        {"MYDOCU~1TXT", "/data/My Document.txt", "/data/My Document.txt"},
        {"AB~1    TXT", "/data/A.B.TXT", "/data/A.B.TXT"},
        {"AB      TXT", "/data/AB.TXT", "/data/AB.TXT"},
        // Not listed: the cut name no longer reaches AB.TXT, listed as 'AB      TXT'.
        {"AB CD   TXT", nullptr, nullptr},
        // Not listed, and its path is the file behind an alias: reached through it only.
        {"A.B     TXT", nullptr, nullptr},
        // A pattern still passes the check; the path holds the '?' as sent.
        {"MYDOCU~?TXT", "/data/MYDOCU~?.TXT", "/data/MYDOCU~?.TXT"},
        {"NEW     TXT", nullptr, "/data/NEW.TXT"},
        {"mydocu~1txt", nullptr, "/data/mydocu~1.txt"}, // case is exact by default
        {"..         ", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.packed);
        const char* checked = BuildHostPath(Drive(0), row.packed, true);
        EXPECT_EQ(checked ? std::string(checked) : "<none>", row.checked ? row.checked : "<none>");
        const char* unchecked = BuildHostPath(Drive(0), row.packed, false);
        EXPECT_EQ(unchecked ? std::string(unchecked) : "<none>",
                  row.unchecked ? row.unchecked : "<none>");
    }
    EXPECT_EQ(FindForward(Drive(0), 0, "MYDOCU~1TXT", 0), 5);
    EXPECT_EQ(FindForward(Drive(0), 0, "AB??????TXT", 0), 2);
    EXPECT_EQ(FindBackward(Drive(0), 8, "AB??????TXT", 0), 4);
}

TEST_F(AliasLookupTest, WithoutAliasesTheCutNameLeadsToAnotherFile) {
    Set.options.aliases = 0;
    Drive(0)->count = 0;
    AddEntry(Drive(0), "AB CD   TXT"); // "AB CD.TXT" as it packs
    AddEntry(Drive(0), "AB      TXT");
    const char* path = BuildHostPath(Drive(0), "AB CD   TXT", true);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/data/AB.TXT");
}

TEST_F(AliasLookupTest, SecondTryWithoutRegardToCase) {
    const struct {
        std::int32_t ignoreCase;
        std::int32_t start;
        const char* pattern;
        std::int32_t forward;
        std::int32_t backward;
        const char* checked;
    } rows[] = {
        {0, 0, "README  TXT", 7, -1, "/data/README.TXT"},
        {1, 0, "README  TXT", 7, -1, "/data/README.TXT"}, // an exact match always wins
        {1, 0, "readme  txt", 8, -1, "/data/readme.txt"}, // even when another comes first
        {0, 0, "ReadMe  Txt", -1, -1, nullptr},
        {1, 0, "ReadMe  Txt", 7, -1, "/data/README.TXT"}, // the first in listing order
        {1, 8, "ReadMe  Txt", 8, 8, "/data/README.TXT"},
        {1, 6, "ReadMe  Txt", 7, -1, "/data/README.TXT"},
        {1, 0, "OTHER   TXT", 6, -1, "/data/Other.txt"}, // the entry's own bytes
        {1, 0, "OTHER   ???", 6, -1, "/data/OTHER.???"}, // a pattern: as sent
        // A pattern takes every entry in turn: Other.txt is not passed over for README.
        {1, 6, "????????TXT", 6, 6, "/data/????????.TXT"},
        {0, 6, "????????TXT", 7, 5, "/data/????????.TXT"},
        {1, 0, "mydocu~1txt", 5, -1, "/data/My Document.txt"},
        {1, 8, "mydocu~1txt", -1, 5, "/data/My Document.txt"},
        {0, 0, "OTHER   TXT", -1, -1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ignore case " + std::to_string(row.ignoreCase) +
                     " from " + std::to_string(row.start));
        Set.options.ignoreCase = row.ignoreCase;
        EXPECT_EQ(FindForward(Drive(0), row.start, row.pattern, 0), row.forward);
        EXPECT_EQ(FindBackward(Drive(0), row.start, row.pattern, 0), row.backward);
        const char* checked = BuildHostPath(Drive(0), row.pattern, true);
        EXPECT_EQ(checked ? std::string(checked) : "<none>", row.checked ? row.checked : "<none>");
    }
}

} // namespace
