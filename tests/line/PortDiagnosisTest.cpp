/*
 * Checks the advice given when a serial port is busy or has vanished, using a made-up /proc tree
 * and root directory in place of the system's. FindHolders matches the descriptor links in that
 * tree against a device path, and BusyAdvice turns the holders, together with whether ModemManager
 * runs and what is known of the adapter, into text for the user. VanishedAdvice does the same for
 * an adapter that brltty may have taken, with BrlttyPresent supplying the evidence. An empty
 * string means there is nothing to advise.
 */
#include "line/ports/PortDiagnosis.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace line {
namespace {

namespace fs = std::filesystem;

// A /proc with three processes: ModemManager holding ttyACM0, minicom holding ttyUSB0,
// and a shell holding neither.
class PortDiagnosisTest : public ::testing::Test {
protected:
    PortDiagnosisTest() {
        // The socket entry stands for links whose target is not a path; the search has to pass
        // over them.
        Process(812, "ModemManager", {{"7", "/dev/ttyACM0"}, {"3", "socket:[1234]"}});
        Process(2001, "minicom", {{"3", "/dev/ttyUSB0"}});
        Process(77, "bash", {{"0", "/dev/pts/1"}});
        fs::create_directories(Dir / "proc/self/fd"); // not a process number
        // Points at the device minicom holds, so following proc/self would give two holders where
        // the test expects exactly one.
        fs::create_symlink("/dev/ttyUSB0", Dir / "proc/self/fd/9");
    }
    void Process(int pid, const std::string& name,
                 std::vector<std::pair<std::string, std::string>> fds) {
        const fs::path process = Dir / ("proc/" + std::to_string(pid));
        fs::create_directories(process / "fd");
        // The newline is there as in the real comm file, and the names are compared exactly, so
        // the reader has to strip it. The temporary stream is closed at the end of the statement,
        // before anything reads the file.
        std::ofstream(process / "comm") << name << "\n";
        // The targets need not exist: a symlink can dangle, and the lookup goes by the link's
        // text.
        for (const auto& [fd, target] : fds)
            fs::create_symlink(target, process / "fd" / fd);
    }
    std::string Proc() const { return Dir / "proc"; }

    TTempDir Dir;
};

TEST_F(PortDiagnosisTest, FindsWhoHoldsTheDevice) {
    auto holders = FindHolders("/dev/ttyUSB0", Proc());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].Pid, 2001);
    EXPECT_EQ(holders[0].Name, "minicom");
    holders = FindHolders("/dev/ttyACM0", Proc());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].Name, "ModemManager");
    EXPECT_TRUE(FindHolders("/dev/ttyS0", Proc()).empty());
    EXPECT_TRUE(ProcessRuns("ModemManager", Proc()));
    EXPECT_FALSE(ProcessRuns("brltty", Proc()));
}

// The advice grows more cautious with the evidence. ModemManager seen holding the port is stated
// as fact; running without a visible holder it is only suspected, and only for a ttyACM device:
// ttyUSB1 gets no advice under the same conditions. A different known holder is named alone.
TEST_F(PortDiagnosisTest, AdviceNamesTheProgramThePackageAndTheFix) {
    // The ids 2341 and 0043 must turn up in the udev rule of the first case. The cases without
    // this record get a rule by kernel name, or none.
    const TSerialPortInfo arduino{"/dev/ttyACM0", "/dev/ttyACM0", "Arduino", "Uno", "",
                                  "cdc_acm",      "2341",         "0043"};
    struct {
        const char* label;
        std::string device;
        bool modemManagerRuns;
        const TSerialPortInfo* info;
        std::vector<std::string> expected; // all in the advice; none: no advice
    } cases[] = {
        {"ModemManager holds it",
         "/dev/ttyACM0",
         true,
         &arduino,
         {"ModemManager（パッケージ modemmanager）が /dev/ttyACM0 をモデムとして調べています",
          "echo 'ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\", "
          "ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/99-qevw.rules",
          "sudo apt remove modemmanager"}},
        {"ModemManager runs, holder unseen",
         "/dev/ttyACM1",
         true,
         nullptr,
         {"調べているかもしれません", "KERNEL==\"ttyACM*\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""}},
        {"another program",
         "/dev/ttyUSB0",
         true,
         nullptr,
         {"/dev/ttyUSB0 は別のプログラムが使っています: minicom (pid 2001)"}},
        {"nothing known", "/dev/ttyUSB1", true, nullptr, {}},
        {"ttyACM without ModemManager", "/dev/ttyACM1", false, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string advice =
            BusyAdvice(c.device, FindHolders(c.device, Proc()), c.modemManagerRuns, c.info);
        // Needed because the loop below checks nothing when no parts are expected.
        if (c.expected.empty()) {
            EXPECT_EQ(advice, "");
        }
        for (const std::string& part : c.expected)
            EXPECT_NE(advice.find(part), std::string::npos) << advice;
        // ModemManager is running in this case too, but minicom is known to hold the port, so
        // mentioning ModemManager would mislead.
        if (std::string(c.label) == "another program") {
            EXPECT_EQ(advice.find("ModemManager"), std::string::npos) << advice;
        }
    }
}

TEST_F(PortDiagnosisTest, AVanishedCh340OrCp210xPointsAtBrltty) {
    const TSerialPortInfo ch340{"/dev/ttyUSB0", "/dev/ttyUSB0", "",    "USB Serial", "",
                                "ch341",        "1a86",         "7523"};
    const TSerialPortInfo cp210x{"/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00",
                                 "/dev/ttyUSB0",
                                 "",
                                 "",
                                 "",
                                 "cp210x",
                                 "10c4",
                                 "ea60"};
    // Same device path as the ch340 but another driver and other ids, so the adapter's type
    // decides and not its name under /dev.
    const TSerialPortInfo ftdi{"/dev/ttyUSB0", "/dev/ttyUSB0", "",    "", "",
                               "ftdi_sio",     "0403",         "6001"};
    EXPECT_EQ(VanishedAdvice(ch340, true),
              "brltty（パッケージ brltty）が /dev/ttyUSB0 を点字ディスプレイとみなして取り上げ"
              "ました。点字ディスプレイを使わないなら: sudo apt remove brltty");
    // Path and Device differ for this adapter, and the advice has to use Path, the name the port
    // was configured or listed under.
    EXPECT_NE(VanishedAdvice(cp210x, true).find("usb-Silicon_Labs_CP2102"), std::string::npos);
    EXPECT_EQ(VanishedAdvice(ch340, false), "");
    EXPECT_EQ(VanishedAdvice(ftdi, true), "");

    // Either sign is enough, so each is tried alone: first neither, with the root directory not
    // even created, then an installed udev rule without a process. The rule is removed again
    // before the process is added.
    EXPECT_FALSE(BrlttyPresent(Dir / "root", Proc()));
    fs::create_directories(Dir / "root/usr/lib/udev/rules.d");
    std::ofstream(Dir / "root/usr/lib/udev/rules.d/85-brltty.rules") << "\n";
    EXPECT_TRUE(BrlttyPresent(Dir / "root", Proc()));
    fs::remove_all(Dir / "root");
    // No open descriptors: brltty is recognised by its process name only.
    Process(900, "brltty", {});
    EXPECT_TRUE(BrlttyPresent(Dir / "root", Proc()));
}

} // namespace
} // namespace line
