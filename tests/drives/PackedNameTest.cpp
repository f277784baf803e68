/*
 * Table-driven GoogleTest cases that fix how packed names, 11 characters with the name in the
 * first 8 and the extension in the last 3, are searched for in a drive's cache and turned into
 * host paths. The fixtures fill the cache by hand, so the order of the AddEntry calls gives each
 * entry its index. Searches run on Drive(0), both ways from one start; paths are built on
 * Drive(1), with and without the check against the cache. Path results point into storage that
 * later calls reuse, and the tests pin that down too.
 */
#include "drives/PackedName.h"

#include "tests/drives/DriveFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals; // names with NUL bytes

// Cache of drive A: for the searches; count is 9.
class SearchTest : public TDrivesTest {
protected:
    // The expected numbers in the rows are positions in this list, so a new entry belongs at the
    // end; even there it changes the rows that start at 8, 9 or 10.
    void SetUp() override {
        TDrivesTest::SetUp();
        AddEntry(Drive(0), ".          ", faDirectory);            // 0
        AddEntry(Drive(0), "..         ", faDirectory);            // 1
        AddEntry(Drive(0), "README  TXT");                         // 2
        AddEntry(Drive(0), "readme  txt");                         // 3
        AddEntry(Drive(0), ".hidden    ", faHidden | faArchive);   // 4
        AddEntry(Drive(0), "SUB        ", faDirectory);            // 5
        AddEntry(Drive(0), "HIDDIR     ", faHidden | faDirectory); // 6
        AddEntry(Drive(0), "ABC     TXT");                         // 7
        AddEntry(Drive(0), "ABCDE   TXT");                         // 8
    }
};

// One start serves both directions, and -1 means no match. The search does not wrap: from 5,
// README at index 2 is found backward, while forward sees only 5 to 8 and gives -1.
struct TSearchRow {
    std::int32_t start;
    const char* pattern;
    // A byte and not a bool, so that a row can pass 9 unchanged; a bool would turn it into 1.
    std::uint8_t skipHidden;
    std::int32_t forward;
    std::int32_t backward;
};

TEST_F(SearchTest, BothDirectionsFromEveryKindOfStart) {
    const TSearchRow rows[] = {
        {0, "???????????", 0, 0, 0},
        {8, "???????????", 0, 8, 8},   // backward from count - 1
        {9, "???????????", 0, -1, -1}, // start == count
        {10, "???????????", 0, -1, -1},
        {-1, "???????????", 0, -1, -1}, // negative: nothing, in both directions
        {INT32_MIN, "???????????", 0, -1, -1},
        {0, "README  TXT", 0, 2, -1},
        {5, "README  TXT", 0, -1, 2},
        {0, "readme  txt", 0, 3, -1}, // case-sensitive both ways
        {0, "README  txt", 0, -1, -1},
        {3, "readme  txt", 0, 3, 3}, // the start itself counts
        {0, ".hidden    ", 0, 4, -1},
        {0, ".hidden    ", 1, -1, -1}, // skipped even as the only match
        {8, ".hidden    ", 9, -1, -1}, // any nonzero flag skips
        {8, ".hidden    ", 0, -1, 4},
        {6, "???????????", 1, 7, 5}, // HIDDIR passed over, SUB is not
        {0, "SUB        ", 1, 5, -1},
        {0, "ABC?????TXT", 0, 7, -1},
        {8, "ABC?????TXT", 0, 8, 8},
        {8, "ABC     TXT", 0, -1, 7}, // blanks must match: not ABCDE
        {0, "?BC??   TXT", 0, 7, -1}, // '?' matches blanks too
        {0, "?BCD?   TXT", 0, 8, -1},
        {0, "*          ", 0, -1, -1}, // '*' is no wildcard
    };
    for (const TSearchRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.start) + " '" + row.pattern + "' skip " +
                     std::to_string(row.skipHidden));
        EXPECT_EQ(FindForward(Drive(0), row.start, row.pattern, row.skipHidden), row.forward);
        EXPECT_EQ(FindBackward(Drive(0), row.start, row.pattern, row.skipHidden), row.backward);
    }
}

struct TPathRow {
    // A std::string because some rows hold NUL bytes; with the s suffix the literal keeps all 11
    // characters, where a const char* would lose its length at the first NUL.
    std::string packed;
    const char* checked;   // with the existence check, the name listed; nullptr: no path
    const char* unchecked; // without the check
};

class BuildHostPathTest : public TDrivesTest {
protected:
    void SetUp() override {
        TDrivesTest::SetUp();
        SetPath(Drive(1), "/work");
    }
};

// The refusal depends on the finished name, not on the dots alone. ".       .  " joins to "..."
// and is allowed, but a blank name with extension "." joins to "..", the parent, and gives no
// path.
TEST_F(BuildHostPathTest, NamesUnderTheDrivesDirectory) {
    const TPathRow rows[] = {
        {"README  TXT", "/work/README.TXT", "/work/README.TXT"},
        {"MAKEFILE   ", "/work/MAKEFILE", "/work/MAKEFILE"}, // blank extension: no dot
        {"A       B  ", "/work/A.B", "/work/A.B"},
        {"ABCDEFGHXYZ", "/work/ABCDEFGH.XYZ", "/work/ABCDEFGH.XYZ"},
        {"AB CD   TXT", "/work/AB.TXT", "/work/AB.TXT"}, // parts end at the first blank
        {"A       B C", "/work/A.B", "/work/A.B"},
        {"AB /    TXT", "/work/AB.TXT", "/work/AB.TXT"},   // '/' beyond the blank unused
        {"AB \0    TXT"s, "/work/AB.TXT", "/work/AB.TXT"}, // so is a NUL
        {".profile   ", "/work/.profile", "/work/.profile"},
        {"        TXT", "/work/.TXT", "/work/.TXT"},
        {".       .  ", "/work/...", "/work/..."},
        {"A?C     TXT", "/work/A?C.TXT", "/work/A?C.TXT"}, // '?' copied as it is
        // Names that could leave the directory, or name it or its parent: none.
        {"/          ", nullptr, nullptr},
        {"../etc     ", nullptr, nullptr},
        {"A/B     TXT", nullptr, nullptr},
        {"ABC     T/ ", nullptr, nullptr},
        {"AB\0CD   TXT"s, nullptr, nullptr},
        {"ABC     T\0X"s, nullptr, nullptr},
        {"\0          "s, nullptr, nullptr},
        {".          ", nullptr, nullptr},
        {"..         ", nullptr, nullptr},
        {".. X       ", nullptr, nullptr},
        {"        .  ", nullptr, nullptr}, // blank name, extension ".": ".."
        {"           ", nullptr, nullptr},
    };
    for (const TPathRow& row : rows) {
        SCOPED_TRACE("'" + row.packed + "'");
        // Emptying the cache leaves each row alone with its own entry, so rows that build the same
        // path, such as "A       B  " and "A       B C", cannot affect each other.
        Drive(1)->count = 0;
        AddEntry(Drive(1), row.packed); // listed, so the check alone cannot refuse
        // Both pointers may be held at once because the two values of the flag write to separate
        // areas.
        const char* checked = BuildHostPath(Drive(1), row.packed.data(), true);
        const char* unchecked = BuildHostPath(Drive(1), row.packed.data(), false);
        // Wrapped in optionals so that text is compared, not addresses, and a null pointer becomes
        // an ordinary value instead of being passed to std::string, which is undefined.
        EXPECT_EQ(checked ? std::optional<std::string>(checked) : std::nullopt,
                  row.checked ? std::optional<std::string>(row.checked) : std::nullopt);
        EXPECT_EQ(unchecked ? std::optional<std::string>(unchecked) : std::nullopt,
                  row.unchecked ? std::optional<std::string>(row.unchecked) : std::nullopt);
    }
}

TEST_F(BuildHostPathTest, CheckNeedsTheExactEntryInTheCache) {
    AddEntry(Drive(1), "AB      TXT");
    AddEntry(Drive(1), "readme  txt");
    struct TRow {
        const char* packed;
        const char* checked;
        bool unchecked; // a path without the check
    };
    // With aliases on, "AB CD   TXT" is refused even unchecked: it would build /work/AB.TXT, the
    // file of the listed "AB      TXT". With aliases off the unchecked call gives that path.
    for (const std::int32_t aliases : {1, 0}) {
        Set.options.aliases = aliases;
        // The last row passes the check although no entry has that name: its '?' match the letters
        // and blanks of "AB      TXT". The path still comes from the name passed in, so the '?'
        // stay in it.
        for (const TRow& row : {TRow{"AB      TXT", "/work/AB.TXT", true},
                                // All 11 positions compared; with aliases, an unlisted name never
                                // reaches a listed file by another name.
                                TRow{"AB CD   TXT", nullptr, aliases == 0},
                                TRow{"README  TXT", nullptr, true}, // case-sensitive
                                TRow{"NEW     TXT", nullptr, true},
                                TRow{"A???????TXT", "/work/A???????.TXT", true}}) {
            SCOPED_TRACE(std::string(row.packed) + " aliases " + std::to_string(aliases));
            const char* checked = BuildHostPath(Drive(1), row.packed, true);
            if (row.checked == nullptr) {
                EXPECT_EQ(checked, nullptr);
            } else {
                EXPECT_STREQ(checked, row.checked);
            }
            EXPECT_EQ(BuildHostPath(Drive(1), row.packed, false) != nullptr, row.unchecked);
        }
    }
}

// A result lasts only until the next call with the same flag; a caller that needs it longer must
// copy it. The pointers are deliberately not reassigned, so rereading them shows which area each
// call wrote.
TEST_F(BuildHostPathTest, TheTwoResultAreasAreKeptApart) {
    AddEntry(Drive(1), "OLD     TXT");
    AddEntry(Drive(1), "OTHER      ");
    const char* existing = BuildHostPath(Drive(1), "OLD     TXT", true);
    const char* fresh = BuildHostPath(Drive(1), "NEW     TXT", false);
    ASSERT_NE(existing, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(existing, "/work/OLD.TXT");
    EXPECT_STREQ(fresh, "/work/NEW.TXT");
    EXPECT_STREQ(BuildHostPath(Drive(1), "OTHER      ", true), "/work/OTHER");
    EXPECT_STREQ(existing, "/work/OTHER"); // the same kind overwrites
    EXPECT_STREQ(fresh, "/work/NEW.TXT");
    // The other direction: an unchecked call must leave the checked result alone.
    EXPECT_STREQ(BuildHostPath(Drive(1), "LAST       ", false), "/work/LAST");
    EXPECT_STREQ(existing, "/work/OTHER");
}

TEST_F(BuildHostPathTest, LongestDirectoryAndNoDirectory) {
    // 127 characters of directory, then a slash and the fullest name, 8 + 1 + 3, make a result of
    // 140 characters, 141 with its NUL.
    const std::string longest = "/" + std::string(126, 'd');
    SetPath(Drive(1), longest);
    EXPECT_EQ(std::string(BuildHostPath(Drive(1), "ABCDEFGHXYZ", false)),
              longest + "/ABCDEFGH.XYZ");
    SetPath(Drive(1), "");
    // Listed first, so that the null from the checked call cannot be put down to a missing entry.
    AddEntry(Drive(1), "ABC     TXT");
    EXPECT_EQ(BuildHostPath(Drive(1), "ABC     TXT", false), nullptr);
    EXPECT_EQ(BuildHostPath(Drive(1), "ABC     TXT", true), nullptr);
}

} // namespace
