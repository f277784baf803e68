/*
 * Serves raw request frames through the monitor fixture and checks the row that DecodeCommand
 * makes of each recorded command. The main test walks a table of cases, putting the files back and
 * closing the slots between them, so that a case depends only on its own prelude. The other tests
 * cover the full text of a record, names shown in a code page, hex dumps, and refusals or ignored
 * directories whose reason appears in the row and not in the reply bytes.
 */
#include "MonitorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace qevw::test {
namespace {

// The bytes are the code, slot 3, drive 1, which rows show as B:, and mode 1, followed by the
// eleven-character name without its dot.
const TBytes OpenData = TBytes{0x21, 0x03, 0x01, 0x01} + N("DATA    TXT");
const TBytes CreateNew = TBytes{0x20, 0x05, 0x01, 0x20} + N("NEW     TXT");

// One request and the row expected for it. Only Result is matched as a regular expression, so
// Arguments and Target can hold quotes, brackets or a path without escaping.
struct TRowCase {
    std::string Label;
    TBytes Prelude; // served first, not checked
    TBytes Request;
    std::string Target;
    std::string Name;
    std::string Arguments;
    std::string Result; // a regular expression
    monitor::TOutcome Outcome;
};

// Must be set before Cases() is called, which copies it into both the Initialize request and the
// arguments expected for it.
std::string InitPath;

std::vector<TRowCase> Cases() {
    const TBytes init = [] {
        TBytes b{0x3F, 0x02};
        b.insert(b.end(), InitPath.begin(), InitPath.end());
        b.push_back(0x00);
        return b;
    }();
    // Numbers in the frames have their low byte first: 0x2C 0x01 is 44 + 256 = 300, and 0x05 0x01
    // 0x00 is 261. The three bytes 0xFF are -1, which from position 0 would land before the start
    // of the file and so gives the error. In the repeated write, the block with the wrong sum
    // still counts as received: 10 + 3 + 3 = 16 bytes in 3 blocks, with one retry.
    return {
        {"Create",
         {},
         CreateNew,
         "#5 B:",
         "Create",
         R"("NEW     TXT" attribute 0x20)",
         "ok",
         monitor::TOutcome::Ok},
        {"Open",
         {},
         OpenData,
         "#3 B:",
         "Open",
         R"("DATA    TXT" mode 1)",
         "ok",
         monitor::TOutcome::Ok},
        {"Close", OpenData, {0x22, 0x03}, "#3", "Close", "", "ok", monitor::TOutcome::Ok},
        {"Read in three blocks",
         OpenData,
         {0x23, 0x03, 0x00, 0x2C, 0x01, 0x00, 0x20, 0x20, 0x20},
         "#3",
         "Read",
         "length 300",
         "ok",
         monitor::TOutcome::Ok},
        {"Write with one block sent again", CreateNew,
         TBytes{0x24, 0x05} + Block(Pattern(10)) + TBytes{0x03, 1, 2, 3, 0x00} + Block({1, 2, 3}) +
             TBytes{0x00, 0x00},
         "#5", "Write", "received 16 bytes in 3 blocks", "ok, 1 checksum retry",
         monitor::TOutcome::Ok},
        {"Read Byte",
         OpenData,
         {0x25, 0x03},
         "#3",
         "Read Byte",
         "",
         "ok, 0x00",
         monitor::TOutcome::Ok},
        {"Write Byte",
         CreateNew,
         {0x26, 0x05, 0x41},
         "#5",
         "Write Byte",
         "data 0x41",
         "ok",
         monitor::TOutcome::Ok},
        {"Veryfy",
         OpenData,
         {0x27, 0x03, 0x00, 0x0A, 0x00, 0x00, 0x20},
         "#3",
         "Veryfy",
         "length 10",
         "ok",
         monitor::TOutcome::Ok},
        {"Read Word",
         OpenData,
         {0x28, 0x03},
         "#3",
         "Read Word",
         "",
         "ok, 0x00",
         monitor::TOutcome::Ok},
        {"Seek from the start",
         OpenData,
         {0x29, 0x03, 0x00, 0x05, 0x01, 0x00},
         "#3",
         "Seek",
         "offset 261 from the start",
         "ok, position 261",
         monitor::TOutcome::Ok},
        {"Seek back from here",
         OpenData,
         {0x29, 0x03, 0x01, 0xFF, 0xFF, 0xFF},
         "#3",
         "Seek",
         "offset -1 from here",
         "error byte 0xFF",
         monitor::TOutcome::Error},
        {"Infomation",
         OpenData,
         {0x2A, 0x03, 0x00},
         "#3",
         "Infomation",
         "sub 0 (position, length)",
         "ok, mode 1 position 0 length 300",
         monitor::TOutcome::Ok},
        {"Attribute",
         {},
         TBytes{0x2B, 0x01, 0x00} + N("DATA    TXT"),
         "B:",
         "Attribute",
         R"(sub 0 "DATA    TXT")",
         "ok, attribute 0x20 size 300",
         monitor::TOutcome::Ok},
        {"Search found",
         {},
         TBytes{0x2C, 0x01, 0x00, 0x00, 0x00} + N("DATA    TXT"),
         "B:",
         "Search",
         R"(sub 0x00 from 0 "DATA    TXT")",
         R"(ok, #2 "DATA    TXT")",
         monitor::TOutcome::Ok},
        {"Search not found",
         {},
         TBytes{0x2C, 0x01, 0x00, 0x00, 0x00} + N("NONE    TXT"),
         "B:",
         "Search",
         R"(sub 0x00 from 0 "NONE    TXT")",
         "ok, not found",
         monitor::TOutcome::Ok},
        {"Rename",
         {},
         TBytes{0x2D, 0x01} + N("DATA    TXT") + N("MOVED   TXT"),
         "B:",
         "Rename",
         R"("DATA    TXT" -> "MOVED   TXT")",
         "ok",
         monitor::TOutcome::Ok},
        {"Delete",
         {},
         TBytes{0x2E, 0x01} + N("DATA    TXT"),
         "B:",
         "Delete",
         R"("DATA    TXT")",
         "ok",
         monitor::TOutcome::Ok},
        {"DiskFree",
         {},
         {0x2F, 0x00},
         "A:",
         "DiskFree",
         "",
         "ok, [0-9]+ bytes free",
         monitor::TOutcome::Ok},
        {"Command Initialize",
         {},
         init,
         "C:",
         "Command Initialize",
         "\"" + InitPath + "\"",
         "ok",
         monitor::TOutcome::Ok},
        {"Open of a missing file",
         {},
         TBytes{0x21, 0x03, 0x01, 0x01} + N("MISSING TXT"),
         "#3 B:",
         "Open",
         R"("MISSING TXT" mode 1)",
         "error byte 0xFF",
         monitor::TOutcome::Error},
        {"Unknown code",
         {},
         {0x30, 0x00},
         "0x00",
         "0x30",
         "",
         "unknown frame",
         monitor::TOutcome::Unknown},
        {"Slot out of range",
         {},
         {0x22, 0x10},
         "#16",
         "Close",
         "",
         "unknown frame",
         monitor::TOutcome::Unknown},
        {"Create on drive 7",
         {},
         TBytes{0x20, 0x05, 0x07, 0x20} + N("NEW     TXT"),
         "#5 drive 7",
         "Create",
         R"("NEW     TXT" attribute 0x20)",
         "unknown frame",
         monitor::TOutcome::Unknown},
        {"Seek cut off",
         OpenData,
         {0x29, 0x03, 0x00, 0x05},
         "#3",
         "Seek",
         "",
         "time-out",
         monitor::TOutcome::TimeOut},
        {"Cut off after the code",
         {},
         {0x2E},
         "",
         "Delete",
         "",
         "time-out",
         monitor::TOutcome::TimeOut},
    };
}

class CommandRowTest : public TMonitorTest {};

// Every command, served for real, becomes the row a user expects to read.
TEST_F(CommandRowTest, EveryCommandDecodesIntoItsRow) {
    InitPath = Drives.Dir[2].string();
    for (const TRowCase& c : Cases()) {
        SCOPED_TRACE(c.Label);
        // Rename and Delete take DATA.TXT away, and Create leaves NEW.TXT behind, so the directory
        // is put back for each case. Rescan has to follow these changes for the drive to see them.
        Drives.Write(1, "DATA.TXT", Pattern(300, 0));
        std::filesystem::remove(Drives.Dir[1] / "MOVED.TXT");
        std::filesystem::remove(Drives.Dir[1] / "NEW.TXT");
        Rescan();
        // A prelude leaves open the slot that the request uses. Last() is read after the second
        // Serve, so the record checked is the request's.
        if (!c.Prelude.empty())
            Serve(c.Prelude);
        Serve(c.Request);
        const monitor::TCommandRecord record = Last();
        EXPECT_EQ(record.Outcome, c.Outcome);
        const monitor::TCommandRow row = DecodeCommand(record);
        EXPECT_EQ(row.Target, c.Target);
        EXPECT_EQ(row.Name, c.Name);
        EXPECT_EQ(row.Arguments, c.Arguments);
        EXPECT_TRUE(std::regex_match(row.Result, std::regex(c.Result))) << row.Result;
        // A command that times out has used up its whole request. A frame given up as unknown may
        // leave bytes unread in the line, and those must not be counted as its input.
        EXPECT_EQ(row.BytesIn, c.Outcome == monitor::TOutcome::TimeOut
                                   ? c.Request.size()
                                   : c.Request.size() - Line.Pending());
        // A case may end with its slot still open. Setting -1 after the close marks the slot free
        // and keeps the same descriptor from being closed again.
        for (auto& slot : Owner.Table.Slot)
            if (slot.hostFile >= 0) {
                ::close(slot.hostFile);
                slot.hostFile = -1;
            }
    }
}

TEST_F(CommandRowTest, TextHoldsTheRowAndTheExactBytesBothWays) {
    Drives.Write(1, "DATA.TXT", Pattern(300, 0));
    Rescan();
    Serve(OpenData);
    const monitor::TCommandRecord record = Last();
    const std::string text = monitor::RecordText(record);
    const std::string row = monitor::RowText(monitor::DecodeCommand(record));
    // The twelve leading characters are the time of day, and 15 bytes in are four of header plus
    // the eleven of the name. The duration is matched only by its form.
    EXPECT_TRUE(std::regex_match(
        row, std::regex(R"([0-9:.]{12}  #3 B:  Open  "DATA    TXT" mode 1  ok  in 15 out 2  )"
                        R"([0-9]+\.[0-9]{3} ms)")))
        << row;
    EXPECT_EQ(text, row + "\n  in:\n    21 03 01 01 44 41 54 41 20 20 20 20 54 58 54\n"
                          "  out:\n    21 21\n");
}

// Names in the line's code page read as characters; a refusal on a read-only drive says so.
TEST_F(CommandRowTest, NamesShowAsCharactersAndReadOnlyRefusalsSaySo) {
    // This sets how the drive maps host file names. The loop below changes only the recorder's
    // code page, so the bytes on the line stay the same and just their display differs.
    Drives.Set[1]->codepage = 932;
    Drives.Write(1, "日本語.TXT", "x");
    Rescan();
    // Three characters of two bytes each, two spaces and TXT fill the eleven places. The second
    // byte of the middle character is 0x7B, an ASCII brace, so without a code page it shows as {
    // among the escaped bytes.
    const TBytes open = TBytes{0x21, 0x03, 0x01, 0x01} + N("\x93\xFA\x96\x7B\x8C\xEA  TXT");
    const TBytes search = TBytes{0x2C, 0x01, 0x80, 0x02, 0x00} + N("???????????");
    const struct {
        int codepage;
        const char* name; // as the rows show it, quoted
    } rows[] = {
        {932, R"("日本語  TXT")"},
        {0, R"("\x93\xFA\x96{\x8C\xEA  TXT")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codepage);
        Recorder.SetCodepage(row.codepage);
        Serve(open);
        EXPECT_EQ(monitor::DecodeCommand(Last()).Arguments, std::string(row.name) + " mode 1");
        Serve(search);
        EXPECT_EQ(monitor::DecodeCommand(Last()).Result, std::string("ok, #2 ") + row.name);
    }
    Drives.Set[1]->readOnly = true;
    Serve(TBytes{0x2E, 0x01} + N("\x93\xFA\x96\x7B\x8C\xEA  TXT"));
    EXPECT_EQ(monitor::DecodeCommand(Last()).Result,
              "error byte 0xFF, refused: the drive is read-only");
    // The drive is still read-only here, but this open fails because the file is missing, so the
    // row must not blame the read-only setting.
    Serve(TBytes{0x21, 0x04, 0x01, 0x01} + N("MISSING TXT"));
    EXPECT_EQ(monitor::DecodeCommand(Last()).Result, "error byte 0xFF");
    Drives.Set[1]->readOnly = false;
    Drives.Set[1]->codepage = 0;
    for (auto& slot : Owner.Table.Slot)
        if (slot.hostFile >= 0) {
            ::close(slot.hostFile);
            slot.hostFile = -1;
        }
}

TEST(HexBytesTest, SixteenToALineAndWhatWasNotKept) {
    std::uint8_t bytes[18];
    // The cast wraps past 0xFF, so the last two bytes are 00 and 01 and land on the second line.
    for (int i = 0; i < 18; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    EXPECT_EQ(monitor::HexBytes(bytes, 18, 18, ". "),
              ". F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\n. 00 01");
    // Two bytes were kept out of 700, which leaves 698 to report.
    EXPECT_EQ(monitor::HexBytes(bytes, 2, 700), "F0 F1\n... 698 more bytes");
    EXPECT_EQ(monitor::HexBytes(bytes, 0, 0), "");
}

// An Initialize the drive could not follow is answered as one it followed: only its row
// tells the two apart.
TEST_F(CommandRowTest, AnInitializeWhoseDirectoryWasNotTakenSaysSo) {
    std::filesystem::create_directory(Drives.Dir[2] / "sub");
    const struct {
        const char* text;
        bool confined;
        const char* result;
    } rows[] = {
        {"sub", false, "ok"},
        {"..", false, "ok"},
        {"missing", false, "unknown path, the directory stays as it was"},
        {"..", true, "unknown path, the directory stays as it was"}, // outside its tree
        {"Q:", false, "unknown path, the directory stays as it was"},
        {"", false, "ok"}, // names none: the drive is read again
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.confined ? " confined" : ""));
        // Each row starts from the same directory. Otherwise "sub" would leave the drive one level
        // down, and a later ".." would lead back to the start instead of out of the tree.
        SetDriveDirectory(Drives.Set[2], Drives.Dir[2].c_str());
        Drives.Set.options.confined = row.confined;
        TBytes request{0x3F, 0x02};
        // The text goes in without its terminator, and the zero that ends the frame is added after
        // it. For the empty text the request is just 3F 02 00.
        request.insert(request.end(), row.text, row.text + std::strlen(row.text));
        request.push_back(0x00);
        // The reply and the outcome are the same for all rows, taken or not, so only the decoded
        // Result can show the difference.
        EXPECT_EQ(Serve(request), (TBytes{0x3F, 0x3F}));
        const monitor::TCommandRecord record = Last();
        EXPECT_EQ(record.Outcome, monitor::TOutcome::Ok);
        EXPECT_EQ(monitor::DecodeCommand(record).Result, row.result);
    }
    Drives.Set.options.confined = false;
}

} // namespace
} // namespace qevw::test
