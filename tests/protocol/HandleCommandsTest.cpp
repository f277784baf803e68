// Create, Open, Close, Read Byte, Read Word, Write Byte, Seek, Infomation.
#include "ProtocolFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qevw::test {
namespace {

// The tests send raw request frames and compare the whole reply, then look at Owner.Table and the
// host directories for side effects. A reply starts with the command byte. Create, Open, Close,
// Seek and Infomation repeat that byte for success and send 0xFF for a refusal, Write Byte answers
// 0x01 or 0xFF, and the two reads answer a count and a data byte. Slots keep their state between
// requests of one test, so the order of the Expect calls matters.
class HandleCommandsTest : public TServiceTest {
protected:
    // The name is in packed form: eight characters padded with spaces, then three of extension,
    // with no dot. "NEW     TXT" stands for NEW.TXT on the host.
    TBytes CreateFrame(std::uint8_t slot, std::uint8_t drive, std::uint8_t attribute,
                       const char* name) {
        return TBytes{0x20, // Create
                      slot, drive, attribute} +
               N(name);
    }
    TBytes OpenFrame(std::uint8_t slot, std::uint8_t drive, std::uint8_t mode, const char* name) {
        return TBytes{0x21, // Open
                      slot, drive, mode} +
               N(name);
    }
    void Open(std::uint8_t slot, std::uint8_t drive, std::uint8_t mode, const char* name) {
        Expect(OpenFrame(slot, drive, mode, name), {0x21,   // echo
                                                    0x21}); // opened
    }
    // Descriptors this process holds.
    static std::size_t OpenDescriptors() {
        // The iterator holds a descriptor of its own on /proc/self/fd while it runs, so the count
        // includes it. Only the difference between two counts means anything.
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }
    // Position and length through Infomation sub-function 0.
    std::pair<std::uint32_t, std::uint32_t> Where(std::uint8_t slot) {
        // The reply is echo, success byte, access mode, then position and length as three bytes
        // each, lowest first. Position bytes 2C 01 00 give 0x2C + 0x01 * 256 = 300.
        const TBytes r = Serve({0x2A, slot, 0x00});
        // A refusal is only two bytes long, so the size is checked before indexing. ASSERT_EQ
        // cannot be used here because it returns without a value, hence the EXPECT_EQ followed by
        // a return of zeros.
        EXPECT_EQ(r.size(), 9u);
        if (r.size() != 9u)
            return {0, 0};
        return {r[3] | r[4] << 8 | r[5] << 16, r[6] | r[7] << 8 | r[8] << 16};
    }
};

TEST_F(HandleCommandsTest, CreateMakesAnEmptyFileAndFillsTheSlot) {
    testing::internal::CaptureStdout();
    Expect(CreateFrame(4, // slot
                       1, // drive B:
                       0x20, "NEW     TXT"),
           {0x20,   // echo
            0x20}); // created
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n [ Create ] '" + (Drives.Dir[1] / "NEW.TXT").string() + "'\n");
    EXPECT_TRUE(Drives.Exists(1, "NEW.TXT"));
    EXPECT_GE(Owner.Table[4].hostFile, 0);
    EXPECT_EQ(Owner.Table[4].driveIndex, 1);
    // Create takes no mode from the request; the slot gets 3, the value that Open mode 0x03 gives,
    // so it can be both read and written.
    EXPECT_EQ(Owner.Table[4].accessMode, 3);
    // Not listed until a rescan: Open fails, Infomation 1 fails.
    Expect(OpenFrame(5, 1, 0x01, "NEW     TXT"), {0x21, 0xFF});
    Expect({0x2A, 0x04, 0x01}, {0x2A, 0xFF});
    Expect({0x22, 0x04}, {0x22, 0x22}); // Close rescans every drive
    // The same Open was refused before the Close, so its success here shows that the Close
    // refreshed the listing.
    Open(5, 1, 0x01, "NEW     TXT");
}

TEST_F(HandleCommandsTest, CreateRefusesAListedExistingName) {
    Drives.Write(0, "OLD.TXT", "keep me");
    // The rescan puts OLD.TXT in the listing, so this covers a name the pocket computer can see.
    // The next test covers names that it cannot.
    Rescan();
    testing::internal::CaptureStdout();
    Expect(CreateFrame(0, 0, 0x20, "OLD     TXT"), {0x20, 0xFF});
    const std::string path = (Drives.Dir[0] / "OLD.TXT").string();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n [ Create ] '" + path + "'\n\n ＜注意＞ '" + path +
                  "'\n　ポケコン側からは見えませんが、実際には存在しています。\n"
                  "　よって create しません。\n");
    // The contents are compared, not just the existence: a Create that truncated the file before
    // refusing would leave it empty.
    EXPECT_EQ(Drives.Read(0, "OLD.TXT"), TBytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(Owner.Table[0].hostFile, -1);
    EXPECT_EQ(Owner.CommandStatus(), Failed);
}

// The pocket computer cannot see these, and a Create of their names must not empty them:
// refused with the text that says the file exists.
TEST_F(HandleCommandsTest, CreateNeverReplacesAnUnlistedHostFile) {
    char name[16];
    // The drive gets 300 files, and the rows below try the first and the last of them. The refusal
    // must not depend on whether a name made it into the listing.
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        Drives.Write(1, name, "listed or not");
    }
    Rescan();
    // Written after the Rescan on purpose: the file exists on the host while the listing does not
    // know it yet.
    Drives.Write(0, "LATE.TXT", "made after the rescan");
    struct TRow {
        int drive;
        const char* packed;
        const char* host;
        std::string kept;
    };
    for (const TRow& row : {TRow{0, "LATE    TXT", "LATE.TXT", "made after the rescan"},
                            TRow{1, "F299    TXT", "F299.TXT", "listed or not"},
                            TRow{1, "F000    TXT", "F000.TXT", "listed or not"}}) {
        SCOPED_TRACE(row.host);
        testing::internal::CaptureStdout();
        // Slot 1 serves for each row because a refused Create leaves it empty, which is checked at
        // the end of the loop body.
        Expect(CreateFrame(1, static_cast<std::uint8_t>(row.drive), 0x20, row.packed),
               {0x20, 0xFF});
        const std::string path = (Drives.Dir[row.drive] / row.host).string();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\n [ Create ] '" + path + "'\n\n ＜注意＞ '" + path +
                      "'\n　ポケコン側からは見えませんが、実際には存在しています。\n"
                      "　よって create しません。\n");
        EXPECT_EQ(Drives.Read(row.drive, row.host), TBytes(row.kept.begin(), row.kept.end()));
        EXPECT_EQ(Owner.Table[1].hostFile, -1);
    }
}

TEST_F(HandleCommandsTest, CreateReadOnlyStillWritesThroughItsDescriptor) {
    Expect(CreateFrame(2, 0, 0x01, "RO      DAT"), {0x20, 0x20});
    struct stat st {};
    ASSERT_EQ(::stat((Drives.Dir[0] / "RO.DAT").c_str(), &st), 0);
    // The mask 0222 picks the write bits of owner, group and others, so zero means that nobody has
    // write permission on the file.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The host checks permissions when a file is opened, not at each write. The descriptor that
    // came from the Create therefore still accepts data although the file is now read-only.
    Expect({0x26,  // Write Byte
            0x02,  // slot
            0x41}, // 'A'
           {0x26, 0x01});
    // The slot is still open here, so the byte must have reached the file without waiting for a
    // Close.
    EXPECT_EQ(Drives.Read(0, "RO.DAT"), TBytes({0x41}));
}

TEST_F(HandleCommandsTest, CreateOrOpenOnAnOpenSlotTakesTheNewFile) {
    Drives.Write(0, "ONE.TXT", "1");
    Drives.Write(0, "TWO.TXT", "2");
    Rescan();
    std::vector<int> synced;
    // The replacement records which descriptors are synced and reports success with 0. Nothing is
    // really flushed to disk.
    Service.SetSync([&](int fd) {
        synced.push_back(fd);
        return 0;
    });
    struct TRow {
        const char* what;
        std::function<void()> first;
        bool syncs; // the first file could have been written
    };
    // The "created" row can run only once, since a second Create of NEW.TXT would be refused as
    // existing.
    const TRow rows[] = {
        {"read only", [&] { Open(3, 0, 0x01, "ONE     TXT"); }, false},
        {"read and write", [&] { Open(3, 0, 0x03, "ONE     TXT"); }, true},
        {"created",
         [&] {
             Expect(CreateFrame(3, 0, 0x20, "NEW     TXT"), {0x20, 0x20});
         },
         true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        row.first();
        const int first = Owner.Table[3].hostFile;
        // Cleared after the first file is in place, so that only syncs caused by replacing it are
        // counted.
        synced.clear();
        Open(3, 0, 0x01, "TWO     TXT");
        Expect({0x25, 0x03}, {0x25, 0x01, '2'});
        // The host hands out the lowest free descriptor number. Were the old file closed before
        // the new one was opened, the new one would normally get the same number, so a different
        // number shows that the new file is opened first. That order is what lets a failed Open
        // keep the old file.
        EXPECT_NE(Owner.Table[3].hostFile, first);
        // F_GETFD fails on a number that is not open. The check works because the new file has a
        // different number.
        EXPECT_EQ(::fcntl(first, F_GETFD), -1) << "the replaced file is closed";
        EXPECT_EQ(synced, row.syncs ? std::vector<int>{first} : std::vector<int>{});
        Expect({0x22, 0x03}, {0x22, 0x22});
    }
}

TEST_F(HandleCommandsTest, OpensIntoOneSlotHoldOneDescriptor) {
    Drives.Write(0, "ONE.TXT", "1");
    Rescan();
    const std::size_t before = OpenDescriptors();
    // The pattern gives 3 + 5 + 3 = 11 characters, for example "NEW00003TXT" for i = 3, and one
    // more byte holds the terminator.
    char fresh[PackedNameLength + 1];
    for (int i = 0; i < 150; ++i) {
        std::snprintf(fresh, sizeof fresh, "NEW%05dTXT", i);
        // Every third round creates, under a new name each time because Create refuses existing
        // files. The other rounds reopen ONE.TXT: i % 3 = 1 gives mode 2, write only, and i % 3 =
        // 2 gives mode 3, read and write. Replacement is thus exercised for created and opened
        // files alike.
        if (i % 3 == 0)
            Expect(CreateFrame(0, 0, 0x20, fresh), {0x20, 0x20});
        else
            Open(0, 0, static_cast<std::uint8_t>(1 + i % 3), "ONE     TXT");
    }
    // After 150 replacements only the last file may still be open. One leaked descriptor per round
    // would show here as a much larger count.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    Expect({0x22, 0x00}, {0x22, 0x22});
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(HandleCommandsTest, AFailedOpenOrCreateKeepsTheSlotsFile) {
    Drives.Write(0, "ONE.TXT", "1");
    std::filesystem::create_directory(Drives.Dir[0] / "SUB");
    Rescan();
    Open(5, 0, 0x01, "ONE     TXT");
    const int first = Owner.Table[5].hostFile;
    Expect(OpenFrame(5, 0, 0x01, "GONE    TXT"), {0x21, 0xFF});   // not listed
    Expect(OpenFrame(5, 0, 0x01, "SUB        "), {0x21, 0xFF});   // a directory
    Expect(CreateFrame(5, 0, 0x20, "ONE     TXT"), {0x20, 0xFF}); // listed: not replaced
    EXPECT_EQ(Owner.Table[5].hostFile, first);
    // The mode has to survive along with the descriptor; otherwise later reads would be judged by
    // the mode of a file that was never opened.
    EXPECT_EQ(Owner.Table[5].accessMode, 1);
    // Reading '1' shows that the kept descriptor still works and that its position has not moved
    // from the start.
    Expect({0x25, 0x05}, {0x25, 0x01, '1'});
}

TEST_F(HandleCommandsTest, OpenAccessModes) {
    Drives.Write(0, "F.TXT", "abc");
    Rescan();
    struct TRow {
        std::uint8_t mode;
        TBytes reply;
        std::int32_t accessMode;
    };
    // Only the two low bits of the mode count: 0x05 & 3 = 1 opens for reading and 0xFF & 3 = 3 for
    // both, while 0x04 & 3 = 0 leaves no access and is refused like 0x00.
    const TRow rows[] = {
        {0x01, {0x21, 0x21}, 1}, {0x05, {0x21, 0x21}, 1}, {0x02, {0x21, 0x21}, 2},
        {0x03, {0x21, 0x21}, 3}, {0xFF, {0x21, 0x21}, 3}, {0x04, {0x21, 0xFF}, 0},
        {0x00, {0x21, 0xFF}, 0},
    };
    // Each row takes a slot of its own, so the files stay open for the checks after the loop: slot
    // 0 holds the read-only file and slot 2 the write-only one.
    std::uint8_t slot = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        Expect(OpenFrame(slot, 0, row.mode, "F       TXT"), row.reply);
        EXPECT_EQ(Owner.Table[slot].accessMode, row.accessMode);
        EXPECT_EQ(Owner.Table[slot].hostFile >= 0, row.accessMode != 0);
        ++slot;
    }
    // A write-only slot refuses reads; a read-only one writes.
    Expect({0x25, 0x02}, {0x25, 0x00, 0xFF});
    Expect({0x26, 0x00, 0x5A}, {0x26, 0xFF});
}

TEST_F(HandleCommandsTest, OpenTraceAndUnlistedName) {
    Drives.Write(2, "C.BIN", "c");
    Rescan();
    testing::internal::CaptureStdout();
    Open(0, 2, 0x01, "C       BIN");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n [ Open ] '" + (Drives.Dir[2] / "C.BIN").string() + "'\n");
    // Open goes by the listing from the last Rescan, so a file that is already on the host is
    // still refused.
    Drives.Write(2, "LATE.BIN", "made after the rescan");
    Expect(OpenFrame(1, 2, 0x01, "LATE    BIN"), {0x21, 0xFF});
    Expect(OpenFrame(1, 1, 0x01, "C       BIN"), {0x21, 0xFF}); // not on B:
    EXPECT_EQ(Owner.Table[1].hostFile, -1);
    // The slot holds the name of the refused request although no file is open in it. A name in the
    // table is therefore no sign of an open file; hostFile is.
    EXPECT_EQ(Hex(TBytes(Owner.Table[1].fileName, Owner.Table[1].fileName + 11)),
              Hex(N("C       BIN")));
}

TEST_F(HandleCommandsTest, CloseTwiceAndUnopened) {
    Drives.Write(0, "F.TXT", "abc");
    Rescan();
    Open(6, 0, 0x01, "F       TXT");
    Expect({0x22, 0x06}, {0x22, 0x22});
    EXPECT_EQ(Owner.Table[6].hostFile, -1);
    EXPECT_EQ(Owner.Table[6].accessMode, 1); // Close resets the descriptor only
    Expect({0x22, 0x06}, {0x22, 0xFF});
    Expect({0x22, 0x0F}, {0x22, 0xFF});
    // A descriptor the host does not know is refused and stays as it was.
    Owner.Table[8].hostFile = 999;
    Expect({0x22, 0x08}, {0x22, 0xFF});
    EXPECT_EQ(Owner.Table[8].hostFile, 999);
    // The refused Close left the made-up number in the slot, so the test empties it by hand.
    Owner.Table[8].hostFile = -1;
}

TEST_F(HandleCommandsTest, CloseSyncsWhatCouldHaveBeenWrittenAndFailsWhenTheSyncDoes) {
    Drives.Write(0, "F.TXT", "abc");
    Rescan();
    std::vector<int> synced;
    int result = 0;
    // The lambda reads result by reference, so each row can choose what the next sync returns.
    Service.SetSync([&](int fd) {
        synced.push_back(fd);
        return result;
    });
    struct TRow {
        const char* what;
        std::function<void()> open;
        int syncResult;
        bool syncs;
        TBytes reply;
    };
    const TRow rows[] = {
        {"read only: nothing to sync",
         [&] { Open(1, 0, 0x01, "F       TXT"); },
         0,
         false,
         {0x22, 0x22}},
        {"write only", [&] { Open(1, 0, 0x02, "F       TXT"); }, 0, true, {0x22, 0x22}},
        {"read and write", [&] { Open(1, 0, 0x03, "F       TXT"); }, 0, true, {0x22, 0x22}},
        {"created",
         [&] {
             Expect(CreateFrame(1, 0, 0x20, "NEW     TXT"), {0x20, 0x20});
         },
         0,
         true,
         {0x22, 0x22}},
        {"a failed sync fails the Close",
         [&] { Open(1, 0, 0x03, "F       TXT"); },
         -1,
         true,
         {0x22, 0xFF}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        synced.clear();
        result = row.syncResult;
        row.open();
        // The number is taken before the Close, which resets the slot to -1.
        const int fd = Owner.Table[1].hostFile;
        Expect({0x22, 0x01}, row.reply);
        EXPECT_EQ(synced, row.syncs ? std::vector<int>{fd} : std::vector<int>{});
        // Closed either way: a descriptor whose sync failed is not kept.
        EXPECT_EQ(Owner.Table[1].hostFile, -1);
        // Checked separately from the slot: a Close that only cleared the table after a failed
        // sync would leak the descriptor.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
}

TEST_F(HandleCommandsTest, ReadByteAndReadWord) {
    Drives.Write(0, "AB.TXT", "AB");
    Rescan();
    Open(0, 0, 0x03, "AB      TXT");
    const TBytes rb{0x25,  // Read Byte
                    0x00}; // slot
    const TBytes rw{0x28,  // Read Word
                    0x00};
    // Despite its name the reply carries a single data byte, and the position does not move: a
    // second Read Word and the Read Byte after it all return 'A'.
    Expect(rw, {0x28, 0x01, 'A'}); // peeks
    Expect(rw, {0x28, 0x01, 'A'});
    Expect(rb, {0x25, 0x01, 'A'});
    Expect(rb, {0x25, 0x01, 'B'});
    Expect(rb, {0x25, 0x00, 0x00}); // end of file; the data byte means nothing
    EXPECT_EQ(Where(0).first, 2u);
    Expect(rw, {0x28, 0x00, 0x00}); // at the end Read Word steps back one byte
    EXPECT_EQ(Where(0).first, 1u);
    // The Read Word at position 2 found nothing but still moved back to 1, so 'B' is delivered a
    // second time.
    Expect(rb, {0x25, 0x01, 'B'});
    // The count is 0x00 as at the end of the file, but the last byte is 0xFF here where the end of
    // file gave 0x00.
    Expect({0x25, 0x0C}, {0x25, 0x00, 0xFF}); // closed slot
    Expect({0x28, 0x0C}, {0x28, 0x00, 0xFF});
}

TEST_F(HandleCommandsTest, WriteByte) {
    Expect(TBytes{0x20, 0x01, 0x00, 0x20} + N("W       BIN"), {0x20, 0x20});
    // These values would suffer in text handling: zero ends a C string, 0x0A is a line feed and
    // 0x1A is the old DOS end-of-file mark. They must arrive unchanged.
    for (std::uint8_t b : TBytes{0x00, 0xFF, 0x0A, 0x1A})
        Expect({0x26, // Write Byte
                0x01, // slot
                b},   // data
               {0x26, 0x01});
    EXPECT_EQ(Drives.Read(0, "W.BIN"), TBytes({0x00, 0xFF, 0x0A, 0x1A}));
    Expect({0x26, 0x08, 0x33}, {0x26, 0xFF}); // closed slot, after the data byte
}

TEST_F(HandleCommandsTest, SeekOrigins) {
    Drives.Write(0, "TEN.BIN", Pattern(10));
    Rescan();
    Open(0, 0, 0x03, "TEN     BIN");
    struct TRow {
        const char* what;
        TBytes request;
        TBytes reply;
    };
    // The rows share one slot and run in order, since "current" rows start from where the last
    // accepted seek ended: 5, then 5 - 1 = 4, then 4 + 3 = 7. Offsets are three bytes, lowest
    // first. From the current position they are signed, so FF FF FF is -1 and 9C FF FF is -100;
    // from the start FF FF FF is 16777215. From the end they count backwards: 10 - 10 = 0 is
    // accepted and 10 - 11 is refused. The "beyond 24 bits" row goes 16 further than 16777215, and
    // the reply stays at FF FF FF.
    const TRow rows[] = {
        {"start 5", {0x29, 0x00, 0x00, 0x05, 0x00, 0x00}, {0x29, 0x29, 0x05, 0x00, 0x00}},
        {"current -1", {0x29, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, {0x29, 0x29, 0x04, 0x00, 0x00}},
        {"current +3", {0x29, 0x00, 0x01, 0x03, 0x00, 0x00}, {0x29, 0x29, 0x07, 0x00, 0x00}},
        {"end 0", {0x29, 0x00, 0x02, 0x00, 0x00, 0x00}, {0x29, 0x29, 0x0A, 0x00, 0x00}},
        {"end 10", {0x29, 0x00, 0x02, 0x0A, 0x00, 0x00}, {0x29, 0x29, 0x00, 0x00, 0x00}},
        {"end 11: before the start", {0x29, 0x00, 0x02, 0x0B, 0x00, 0x00}, {0x29, 0xFF}},
        {"current -100: before the start", {0x29, 0x00, 0x01, 0x9C, 0xFF, 0xFF}, {0x29, 0xFF}},
        {"start 300, past the end",
         {0x29, 0x00, 0x00, 0x2C, 0x01, 0x00},
         {0x29, 0x29, 0x2C, 0x01, 0x00}},
        {"origin 3", {0x29, 0x00, 0x03, 0x00, 0x00, 0x00}, {0x29, 0xFF}},
        {"origin 0xFF", {0x29, 0x00, 0xFF, 0x01, 0x00, 0x00}, {0x29, 0xFF}},
        {"start 0xFFFFFF", {0x29, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, {0x29, 0x29, 0xFF, 0xFF, 0xFF}},
        {"beyond 24 bits", {0x29, 0x00, 0x01, 0x10, 0x00, 0x00}, {0x29, 0x29, 0xFF, 0xFF, 0xFF}},
        {"closed slot", {0x29, 0x0B, 0x00, 0x00, 0x00, 0x00}, {0x29, 0xFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Expect(row.request, row.reply);
    }
    // A refused seek leaves the position where it was.
    Expect({0x29, 0x00, 0x00, 0x03, 0x00, 0x00}, {0x29, 0x29, 0x03, 0x00, 0x00});
    // 0x50 is 80, and 80 back from the end of a 10-byte file would be -70. The Read Byte that
    // follows must still find the byte at position 3.
    Expect({0x29, 0x00, 0x02, 0x50, 0x00, 0x00}, {0x29, 0xFF});
    Expect({0x25, 0x00}, {0x25, 0x01, Pattern(10)[3]});
}

TEST_F(HandleCommandsTest, InformationPositionAndLength) {
    Drives.Write(0, "TWENTY.BIN", Pattern(20));
    Rescan();
    Open(2, 0, 0x03, "TWENTY  BIN");
    // Moving to 5 first gives position and length different values, so a reply that swapped them
    // would fail.
    Expect({0x29, 0x02, 0x00, 0x05, 0x00, 0x00}, {0x29, 0x29, 0x05, 0x00, 0x00});
    Expect({0x2A,               // Infomation
            0x02,               // slot
            0x00},              // position and length
           {0x2A,               // echo
            0x2A,               // success
            0x03,               // access mode
            0x05, 0x00, 0x00,   // position
            0x14, 0x00, 0x00}); // length 20
    // Sub-function 1 answers with the directory entry: the 11 bytes of the packed name and one
    // attribute byte, 0x20 for an ordinary file.
    Expect({0x2A, 0x02, 0x01}, TBytes{0x2A, 0x2A} + N("TWENTY  BIN") + TBytes{0x20});
    Expect({0x2A, 0x02, 0x02}, {0x2A, 0xFF});
    Expect({0x2A, 0x0D, 0x00}, {0x2A, 0xFF}); // closed slot
}

TEST_F(HandleCommandsTest, InformationOfFilesOf16MiBAndMore) {
    struct TRow {
        off_t length;
        TBytes lengthBytes;
    };
    // Lengths above 0xFFFFFF are capped, not cut to their low three bytes. Cutting would turn
    // 0x1000000 into 0 and make a huge file look empty.
    const TRow rows[] = {
        {0xFFFFFF, {0xFF, 0xFF, 0xFF}},
        {0x1000000, {0xFF, 0xFF, 0xFF}},
        {0x100000005, {0xFF, 0xFF, 0xFF}}, // above 4 GiB: no wrap to 5
    };
    std::uint8_t slot = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string host = "BIG" + std::to_string(slot) + ".BIN";
        const int fd = ::open((Drives.Dir[0] / host).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Growing the file by ftruncate writes no data, so on a file system with sparse files even
        // the length above 4 GiB takes hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, row.length), 0);
        ::close(fd);
        Rescan();
        char packed[] = "BIGn    BIN";
        // Replaces the 'n' by the slot number, so slot 0 opens "BIG0    BIN", the packed form of
        // the host name built above.
        packed[3] = static_cast<char>('0' + slot);
        Open(slot, 0, 0x01, packed);
        Expect({0x2A, slot, 0x00}, TBytes{0x2A, 0x2A, 0x01, 0x00, 0x00, 0x00} + row.lengthBytes);
        // A seek to the end reports the resulting position under the same cap as the length.
        Expect({0x29, slot, 0x02, 0x00, 0x00, 0x00}, TBytes{0x29, 0x29} + row.lengthBytes);
        ++slot;
    }
}

TEST_F(HandleCommandsTest, InformationDirectoryEntryOfAHiddenFile) {
    Drives.Write(1, ".hid", "h");
    Rescan();
    // The table is filled by hand, with no Open: Infomation 1 looks up the slot's name and drive
    // in the listing and needs no open file. The field holds 11 plain bytes, and the leading dot
    // stays part of the name instead of starting an extension.
    std::memcpy(Owner.Table[7].fileName, ".hid       ", 11);
    Owner.Table[7].driveIndex = 1;
    // 0x22 is the 0x20 of an ordinary file plus 0x02, the DOS attribute bit for hidden, which a
    // host name starting with a dot receives.
    Expect({0x2A, 0x07, 0x01}, TBytes{0x2A, 0x2A} + N(".hid       ") + TBytes{0x22});
}

} // namespace
} // namespace qevw::test
