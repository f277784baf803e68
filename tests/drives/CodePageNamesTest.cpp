// Names in the line's code page (932) and aliases held for the run.
#include "drives/NameAliases.h"
#include "drives/PackedName.h"

#include "tests/drives/DriveFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Host name -> the 11 bytes it is listed under.
std::map<std::string, std::string> Listing(const DriveContext* context) {
    std::map<std::string, std::string> names;
    for (int i = 0; i < context->count; ++i)
        names[context->hostNames[static_cast<std::size_t>(i)].text] =
            std::string(context->cache[static_cast<std::size_t>(i)].name, PackedNameLength);
    return names;
}

class CodePageNamesTest : public TDrivesTest {
protected:
    void SetUp() override {
        TDrivesTest::SetUp();
        Drive(2)->codepage = 932;
    }
    void Make(const std::vector<std::string>& hostNames) {
        for (const std::string& name : hostNames)
            std::ofstream(Dir / name) << name;
        SetPath(Drive(2), Canonical(Dir.Path()));
    }
    std::map<std::string, std::string> Scan() { return Scan(Drive(2)); }
    std::map<std::string, std::string> Scan(DriveContext* context) {
        CaptureStdout();
        RescanDrive(context);
        Printed = GetCapturedStdout();
        return Listing(context);
    }

    TTempDir Dir;
    std::string Printed;
};

TEST_F(CodePageNamesTest, HostNamesToListedNames) {
    // host name; listed with aliases; listed without them (the packing alone)
    const struct {
        std::string host, listed, packed;
    } rows[] = {
        // UTF-8 names CP932 carries are listed in its bytes, and those decide the fit.
        {"日本語.TXT", "\x93\xFA\x96\x7B\x8C\xEA  TXT", "\x93\xFA\x96\x7B\x8C\xEA  TXT"},
        {"A日本.txt", "A\x93\xFA\x96\x7B   txt", "A\x93\xFA\x96\x7B   txt"},
        {"ｱｲｳｴｵｶｷｸ.ｹｺｻ", "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB",
         "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB"},
        // Trail bytes 0x5C and 0x7C belong to their characters.
        {"ソ表.TXT", "\x83\x5C\x95\x5C    TXT", "\x83\x5C\x95\x5C    TXT"},
        {"ポ|.TXT", "\x83\x7C|     TXT", "\x83\x7C|     TXT"},
        // Aliases keep double-byte characters whole: 5C and lower-case trail bytes as they are.
        {"表計算シート.xlsx", "\x95\x5C\x8C\x76\x8E\x5A~1XLS",
         "\x95\x5C\x8C\x76\x8E\x5A\x83\x56xls"},
        {"ソソソソソ.txt", "\x83\x5C\x83\x5C\x83\x5C~1TXT", "\x83\x5C\x83\x5C\x83\x5C\x83\x5Ctxt"},
        {"aツツツツ.txt", "A\x83\x63\x83\x63~1 TXT", "a\x83\x63\x83\x63\x83\x63 txt"},
        {"日本語です.TXT", "\x93\xFA\x96\x7B\x8C\xEA~1TXT", "\x93\xFA\x96\x7B\x8C\xEA\x82\xC5TXT"},
        // Past the name part, as the packing always went on into the extension's places.
        {"日本語でした", "\x93\xFA\x96\x7B\x8C\xEA~1   ",
         "\x93\xFA\x96\x7B\x8C\xEA\x82\xC5\x82\xB5 "},
        // Names with a character CP932 lacks take aliases without those characters, even
        // when their UTF-8 bytes would fit: those bytes read as other characters there.
        // Without aliases they are their UTF-8 bytes, as they always were.
        {"café.txt", "CAF~1   TXT", "caf\xC3\xA9   txt"},
        {"한국.txt", "_~1     TXT", "\xED\x95\x9C\xEA\xB5\xAD  txt"},
        {"한국어.txt", "_~2     TXT", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96txt"},
        {"😀😀😀.txt", "_~3     TXT", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80txt"},
        // A name that is no UTF-8 (Shift-JIS bytes from an older run) is taken as bytes.
        {"\x83\x65\x83\x58.TXT", "\x83\x65\x83\x58    TXT", "\x83\x65\x83\x58    TXT"},
    };
    std::vector<std::string> hostNames;
    for (const auto& row : rows)
        hostNames.push_back(row.host);
    Make(hostNames);
    const auto listed = Scan();
    Set.options.aliases = 0;
    const auto packed = Scan();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(listed.at(row.host), row.listed);
        EXPECT_EQ(packed.at(row.host), row.packed);
    }
}

TEST_F(CodePageNamesTest, LineNamesLeadToUtf8HostNames) {
    Make({"日本語.TXT", "表計算シート.xlsx", "aツツツツ.txt"});
    Scan();
    const std::string dir = Drive(2)->path;
    // packed name sent; host path without the check; with it ("<none>": refused)
    const struct {
        const char* packed;
        const char* unchecked;
        const char* checked;
    } rows[] = {
        {"\x93\xFA\x96\x7B\x8C\xEA  TXT", "日本語.TXT", "日本語.TXT"},
        {"\x95\x5C\x8C\x76\x8E\x5A~1XLS", "表計算シート.xlsx", "表計算シート.xlsx"},
        {"\x83\x65\x83\x58\x83\x67  TXT", "テスト.TXT", "<none>"}, // not listed: made as UTF-8
        {"\xB1\xB2      TXT", "ｱｲ.TXT", "<none>"},
        {"\x83\x5C      TXT", "ソ.TXT", "<none>"},
        {"\x80"
         "ABC    TXT",
         "\x80"
         "ABC.TXT",
         "<none>"},                                              // no CP932: the bytes as sent
        {"\x93\xFA??\x8C\xEA  TXT", "日??語.TXT", "日??語.TXT"}, // '?' matches one byte
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.unchecked);
        const char* unchecked = BuildHostPath(Drive(2), row.packed, false);
        ASSERT_NE(unchecked, nullptr);
        EXPECT_EQ(std::string(unchecked), dir + "/" + row.unchecked);
        const char* checked = BuildHostPath(Drive(2), row.packed, true);
        EXPECT_EQ(checked ? std::string(checked).substr(dir.size() + 1) : "<none>", row.checked);
    }
    // Without regard to case, a trail byte is no letter: 83 63 is ツ, 83 43 is ッ.
    Set.options.ignoreCase = 1;
    const char* twin = BuildHostPath(Drive(2), "a\x83\x63\x83\x63~1 txt", true);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(std::string(twin), dir + "/aツツツツ.txt");
    EXPECT_EQ(BuildHostPath(Drive(2), "A\x83\x43\x83\x43~1 TXT", true), nullptr);
    EXPECT_EQ(FindForward(Drive(2), 0, "A\x83\x43\x83\x43~1?TXT", 0), -1);
}

TEST_F(CodePageNamesTest, AliasLinesShowCharacters) {
    Make({"表計算シート.xlsx", "日本語.TXT"});
    Scan();
    EXPECT_EQ(Printed, " [ Aliases ] C: 1\n C|表計算~1.XLS|表計算シート.xlsx\n");
    const std::vector<TAlias> table = GetAliasTable(Drive(2));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].listedName, "表計算~1.XLS");
}

// Each step changes the directory, then every drive on it is listed again.
TEST_F(CodePageNamesTest, HeldAliasesNeverMove) {
    TAliasMemory memory;
    Drive(2)->aliasMemory = &memory;
    const auto report = [](int year) { return "Annual Report " + std::to_string(year) + ".txt"; };
    Make({report(2025), report(2026)});
    const auto touch = [&](const std::string& name) { std::ofstream(Dir / name) << name; };
    const auto gone = [&](const std::string& name) { std::filesystem::remove(Dir / name); };
    const struct {
        const char* what;
        std::function<void()> change;
        std::map<std::string, std::string> listed; // host name -> listed name
        const char* printed;
    } steps[] = {
        {"first listing: today's rule",
         [] {},
         {{report(2025), "ANNUAL~1TXT"}, {report(2026), "ANNUAL~2TXT"}},
         " [ Aliases ] C: 2\n C|ANNUAL~1.TXT|Annual Report 2025.txt\n"
         " C|ANNUAL~2.TXT|Annual Report 2026.txt\n"},
        {"a name that sorts first takes a new number",
         [&] { touch(report(2024)); },
         {{report(2024), "ANNUAL~3TXT"},
          {report(2025), "ANNUAL~1TXT"},
          {report(2026), "ANNUAL~2TXT"}},
         nullptr},
        {"a deleted file's alias is not given again",
         [&] {
             gone(report(2025));
             touch(report(2027));
         },
         {{report(2024), "ANNUAL~3TXT"},
          {report(2026), "ANNUAL~2TXT"},
          {report(2027), "ANNUAL~4TXT"}},
         nullptr},
        {"a renamed file is a new name",
         [&] { std::filesystem::rename(Dir / report(2026), Dir / "Annual Report 2026b.txt"); },
         {{report(2024), "ANNUAL~3TXT"},
          {"Annual Report 2026b.txt", "ANNUAL~5TXT"},
          {report(2027), "ANNUAL~4TXT"}},
         nullptr},
        {"the deleted file back: its own alias again",
         [&] { touch(report(2025)); },
         {{report(2024), "ANNUAL~3TXT"},
          {report(2025), "ANNUAL~1TXT"},
          {"Annual Report 2026b.txt", "ANNUAL~5TXT"},
          {report(2027), "ANNUAL~4TXT"}},
         nullptr},
        {"a fitting name with a held alias's bytes gets an alias of its own",
         [&] { touch("ANNUAL~3.TXT"); },
         {{"ANNUAL~3.TXT", "ANNUAL~6TXT"},
          {report(2024), "ANNUAL~3TXT"},
          {report(2025), "ANNUAL~1TXT"},
          {"Annual Report 2026b.txt", "ANNUAL~5TXT"},
          {report(2027), "ANNUAL~4TXT"}},
         " [ Aliases ] C: 5\n C|ANNUAL~6.TXT|ANNUAL~3.TXT\n"
         " C|ANNUAL~3.TXT|Annual Report 2024.txt\n"
         " C|ANNUAL~1.TXT|Annual Report 2025.txt\n"
         " C|ANNUAL~5.TXT|Annual Report 2026b.txt\n"
         " C|ANNUAL~4.TXT|Annual Report 2027.txt\n"},
        {"a fitting name keeps what it held: a later file with its alias's bytes moves not",
         [&] {
             gone(report(2027));
             touch("ANNUAL~7.TXT");
             touch("Annual Report 2028.txt");
         },
         {{"ANNUAL~3.TXT", "ANNUAL~6TXT"},
          {"ANNUAL~7.TXT", "ANNUAL~7TXT"},
          {report(2024), "ANNUAL~3TXT"},
          {report(2028), "ANNUAL~8TXT"}},
         nullptr},
    };
    const std::string dir = Drive(2)->path;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const auto listing = Scan();
        if (step.printed != nullptr) {
            EXPECT_EQ(Printed, step.printed);
        }
        for (const auto& [host, name] : step.listed)
            EXPECT_EQ(listing.at(host), name) << host;
        // Another drive on the directory, and this one moved away and back, agree.
        Drive(1)->codepage = 932;
        Drive(1)->aliasMemory = &memory;
        SetPath(Drive(1), dir);
        EXPECT_EQ(Scan(Drive(1)), listing);
        SetDriveDirectory(Drive(2), "/");
        Scan();
        SetPath(Drive(2), dir);
        EXPECT_EQ(Scan(), listing);
    }
    // A new run (a fresh memory) lists by today's rule: as a drive with no memory does.
    TAliasMemory restarted;
    Drive(2)->aliasMemory = &restarted;
    const auto fresh = Scan();
    Drive(1)->aliasMemory = nullptr;
    EXPECT_EQ(Scan(Drive(1)), fresh);
    EXPECT_EQ(fresh.at(report(2024)), "ANNUAL~1TXT");
    EXPECT_EQ(fresh.at(report(2025)), "ANNUAL~2TXT");
}

// A raw Shift-JIS host name and the UTF-8 name of the same characters carry the same line
// bytes: the one that held them first in the run keeps them, whichever sorts first.
TEST_F(CodePageNamesTest, TwinsOfOneLineNameKeepTheFirstHolder) {
    const std::string raw = "\x93\xFA\x96\x7B.TXT", utf8 = "日本.TXT";
    const std::string line = "\x93\xFA\x96\x7B    TXT";
    const struct {
        const char* what;
        std::vector<std::string> first; // listed before the second appear
        std::vector<std::string> second;
        std::string holder; // the host name listed under line
        std::string twinListed;
    } rows[] = {
        {"UTF-8 first, the raw twin later", {utf8}, {raw}, utf8, "{~1     TXT"},
        {"raw first, the UTF-8 twin later", {raw}, {utf8}, raw, "\x93\xFA\x96\x7B~1  TXT"},
        {"both at once: the first listed", {raw, utf8}, {}, raw, "\x93\xFA\x96\x7B~1  TXT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            std::filesystem::remove(entry.path());
        TAliasMemory memory;
        Drive(2)->aliasMemory = &memory;
        Make(row.first);
        Scan();
        Make(row.second);
        for (int again = 0; again < 2; ++again) {
            const auto listing = Scan();
            const std::string twin = row.holder == raw ? utf8 : raw;
            EXPECT_EQ(listing.at(row.holder), line);
            EXPECT_EQ(listing.at(twin), row.twinListed);
            const char* path = BuildHostPath(Drive(2), line.c_str(), true);
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::filesystem::path(path).filename().string(), row.holder);
        }
    }
    Drive(2)->aliasMemory = nullptr;
}

// A file the line made holds its name though a twin made on the host meanwhile sorts first.
TEST_F(CodePageNamesTest, AFileMadeFromTheLineHoldsItsName) {
    const std::string raw = "\x93\xFA\x96\x7B.TXT", utf8 = "日本.TXT";
    TAliasMemory memory;
    Drive(2)->aliasMemory = &memory;
    Make({});
    Scan();
    Make({utf8, raw});
    ClaimListedName(Drive(2), (std::string(Drive(2)->path) + "/" + utf8).c_str());
    const auto listing = Scan();
    EXPECT_EQ(listing.at(utf8), "\x93\xFA\x96\x7B    TXT");
    EXPECT_EQ(listing.at(raw), "{~1     TXT");
    // Without a memory nothing is held: the first listed keeps the bytes.
    Drive(2)->aliasMemory = nullptr;
    ClaimListedName(Drive(2), (std::string(Drive(2)->path) + "/" + utf8).c_str());
    EXPECT_EQ(Scan().at(raw), "\x93\xFA\x96\x7B    TXT");
}

// Two drives on one directory, rescanned on two threads (the window's and the watcher's),
// share the memory and agree.
TEST_F(CodePageNamesTest, TwoThreadsShareTheMemory) {
    TAliasMemory memory;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("shared long name " + std::to_string(i) + ".txt");
    Make(names);
    SetPath(Drive(1), Drive(2)->path);
    for (DriveContext* context : {Drive(1), Drive(2)}) {
        context->codepage = 932;
        context->aliasMemory = &memory;
    }
    CaptureStdout();
    std::thread other([this] {
        for (int i = 0; i < 50; ++i)
            RescanDrive(Drive(1));
    });
    for (int i = 0; i < 50; ++i)
        RescanDrive(Drive(2));
    other.join();
    GetCapturedStdout();
    EXPECT_EQ(Listing(Drive(1)), Listing(Drive(2)));
    EXPECT_EQ(Listing(Drive(2)).at("shared long name 0.txt"), "SHARED~1TXT");
}

} // namespace
