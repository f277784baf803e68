/*
 * Checks the report that tells whether a serial port can be served and, if not, what stands in the
 * way. CheckPort takes a device path and a TPortView, which says where to find proc, sysfs, lock
 * files and groups and which user is asking, and returns one finding per check. A finding that
 * Blocks makes CanServe false, while a Note only informs. The fixture pairs a real pty with an
 * otherwise empty system, and each test adds its faults before calling CheckPort. The last test
 * runs the commands built on this against the real system.
 */
#include "line/ports/PortDoctor.h"
#include "line/ports/PortCommands.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace line {
namespace {

namespace fs = std::filesystem;

// A real pty as the port; the rest of the system (proc, sysfs, lock directory, group file,
// the user) as this fixture sets it up, so each fault is there only when a test puts it there.
class PortDoctorTest : public ::testing::Test {
protected:
    PortDoctorTest() {
        fs::create_directories(Dir / "proc");
        fs::create_directories(Dir / "sys");
        fs::create_directories(Dir / "lock");
        std::ofstream(Dir / "group") << "";
        View.ProcRoot = Dir / "proc";
        View.SysRoot = Dir / "sys";
        // This directory is not created, so the brltty check finds no installed files under it.
        View.Root = Dir / "root";
        View.GroupFile = Dir / "group";
        View.LockDirs = {Dir / "lock"};
        // EXPECT and not ASSERT, because ASSERT returns from the function and GoogleTest does not
        // allow that in a constructor.
        EXPECT_TRUE(Pty.Ok());
        // Must come before the identities below, which are derived from the pty's owner and group,
        // and before TtyNr, which uses its device number.
        EXPECT_EQ(::stat(Pty.SlavePath.c_str(), &Node), 0);
        // Someone else than the pty's owner, in none of its groups.
        View.Uid = Node.st_uid + 1;
        View.User = "pat";
        View.PrimaryGid = Node.st_gid + 1000;
        View.Groups = {View.PrimaryGid};
    }
    // A process with its terminal number, and the pty open as its standard input if opened.
    void Process(int pid, const std::string& name, unsigned long ttyNr, bool opened) {
        const fs::path process = Dir / "proc" / std::to_string(pid);
        fs::create_directories(process / "fd");
        if (opened)
            fs::create_symlink(Pty.SlavePath, process / "fd/0");
        std::ofstream(process / "comm") << name << "\n";
        // The order follows /proc/<pid>/stat: pid, name in parentheses, state, parent, process
        // group, session, then the terminal number as the seventh field. The session check depends
        // on that position.
        std::ofstream(process / "stat") << pid << " (" << name << ") S 1 " << pid << " " << pid
                                        << " " << ttyNr << " -1 4194560 0 0\n";
    }
    // Packs the device number as the kernel does for the stat file: the low 8 bits of the minor at
    // the bottom, the major from bit 8, the rest of the minor from bit 20. Major 136 and minor 3
    // give 34819; minor 300 splits into 44 and 256, giving 1048576 + 34816 + 44 = 1083436.
    unsigned long TtyNr() const {
        const unsigned long major = ::major(Node.st_rdev), minor = ::minor(Node.st_rdev);
        return (minor & 0xff) | (major << 8) | ((minor & ~0xffUL) << 12);
    }
    // The last path component, so /dev/pts/3 gives "3". The lock file, the sysfs directory and the
    // getty's service are all named after it.
    std::string Name() const { return fs::path(Pty.SlavePath).filename(); }

    TTempDir TempDir;
    // Initialised from TempDir, so it has to stay declared after it: members are constructed in
    // the order of declaration.
    fs::path Dir = TempDir.Path();
    TPtyPair Pty;
    struct stat Node {};
    TPortView View;
};

TEST_F(PortDoctorTest, AFreeReachablePortCanBeServed) {
    // The fixture's user neither owns the pty nor shares its group, so only the permissions for
    // others can let it in.
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0666), 0);
    const TPortReport report = CheckPort(Pty.SlavePath, View);
    EXPECT_TRUE(report.CanServe()) << FormatReport(report);
    // A check that finds nothing wrong still leaves a finding with the verdict Ok, so the report
    // shows what was looked at.
    for (const ECheck check :
         {ECheck::Device, ECheck::Access, ECheck::Holders, ECheck::LockFile, ECheck::Session,
          ECheck::ModemManager, ECheck::Brltty, ECheck::Latency}) {
        const TFinding* finding = report.Find(check);
        ASSERT_NE(finding, nullptr) << static_cast<int>(check);
        EXPECT_EQ(finding->Verdict, EVerdict::Ok) << finding->Fact;
    }
    const std::string text = FormatReport(report);
    // Takes the last line of the report. The search starts at size - 2 to step over the final
    // newline: in "a\nb\n" it finds the newline at 1, and the text from 2 on is "b\n". For a
    // report of one line the search gives npos, which becomes 0 after the + 1, so the whole text
    // is compared.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
              Pty.SlavePath + " can be served\n");
}

TEST_F(PortDoctorTest, AMissingPortSaysWhichOnesThereAre) {
    TSerialPortInfo known;
    known.Path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    known.Device = "/dev/ttyUSB0";
    View.Ports = {known};
    const std::string missing = Dir / "ttyUSB4";
    const TPortReport report = CheckPort(missing, View);
    EXPECT_FALSE(report.CanServe());
    // Without a device the remaining checks have no subject, so the report ends after the first
    // finding.
    ASSERT_EQ(report.Findings.size(), 1u) << "nothing else to look at";
    EXPECT_EQ(report.Findings[0].Check, ECheck::Device);
    EXPECT_NE(report.Findings[0].Fact.find("No such file"), std::string::npos);
    // The stable by-id name is offered, not /dev/ttyUSB0, which can change when adapters are
    // plugged in again.
    EXPECT_NE(report.Findings[0].Fix.find(known.Path), std::string::npos);

    // A path that exists but is an ordinary file must fail the same check, with a different fact.
    std::ofstream(Dir / "plain") << "x";
    const TPortReport file = CheckPort(Dir / "plain", View);
    EXPECT_FALSE(file.CanServe());
    EXPECT_NE(file.Findings[0].Fact.find("not a character device"), std::string::npos);
}

TEST_F(PortDoctorTest, AccessFollowsModeOwnerAndTheLoginsGroups) {
    // The group's name comes from the fixture's database, whatever the pty's group is here.
    const std::string group = "dialout:x:" + std::to_string(Node.st_gid) + ":";
    // The fields up to the member list in group(5) format; the rows append the members, as in
    // "ann,pat".
    const struct {
        const char* Name;
        mode_t Mode;
        std::string GroupLine; // the group database's entry for the pty's group
        // Separate from the database entry because a process keeps the groups it got at login. A
        // user listed in the file but missing here only needs a new login; a user in neither must
        // first be added with usermod.
        bool InThisLogin;      // the group among this process's groups
        bool Owner;            // the pty's owner asks, not the fixture's other user
        bool Serves;
        const char* Fix;
    } rows[] = {
        {"in the group, this login too", 0660, group + "pat", true, false, true, ""},
        {"in the group since this login", 0660, group + "ann,pat", false, false, false,
         "log out and in again (or start a shell with: newgrp dialout)"},
        {"not in the group", 0660, group + "ann", false, false, false,
         "sudo usermod -aG dialout pat, then log out and in again"},
        {"the group may not write", 0640, group + "pat", true, false, false, "GROUP=\"dialout\""},
        {"anyone may", 0666, group, false, false, true, ""},
        {"the owner only", 0600, group, false, true, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), row.Mode), 0);
        // Opening the stream truncates the file, so the database holds just this row's entry.
        std::ofstream(Dir / "group") << row.GroupLine << "\n";
        // A copy, so a group or owner added for one row does not grant access in the next.
        TPortView view = View;
        if (row.InThisLogin)
            view.Groups.push_back(Node.st_gid);
        if (row.Owner)
            view.Uid = Node.st_uid;
        const TPortReport report = CheckPort(Pty.SlavePath, view);
        const TFinding* access = report.Find(ECheck::Access);
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(report.CanServe(), row.Serves) << FormatReport(report);
        EXPECT_EQ(access->Verdict, row.Serves ? EVerdict::Ok : EVerdict::Blocks);
        // An empty string is found at position 0, so the rows that serve put no demand on the fix.
        EXPECT_NE(access->Fix.find(row.Fix), std::string::npos) << access->Fix;
        EXPECT_NE(access->Fact.find(row.Serves ? "may read and write" : "group dialout"),
                  std::string::npos)
            << access->Fact;
    }
}

TEST_F(PortDoctorTest, AProgramHoldingThePortIsNamed) {
    // A real holder: flock(1) takes the device's lock and keeps it open while sleep runs
    // (which does not get the descriptor); both in a process group of their own, to end.
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0666), 0);
    // A session of its own makes the child the leader of a new process group whose id is its pid,
    // which is what lets the signal to the negative pid reach sleep as well.
    qevw::testsupport::TChildIo io;
    io.session = true;
    qevw::testsupport::TChild holder({"flock", "-o", Pty.SlavePath, "sleep", "60"}, {}, "", io);
    // Starting the child does not mean flock has opened the device yet; checking at once could
    // find no holder.
    ASSERT_TRUE(qevw::testsupport::WaitFor([&] { return holder.Holds(Pty.SlavePath); }));
    // The holder is a real process, so it appears only in the real /proc. The other parts of the
    // view remain the fixture's.
    View.ProcRoot = "/proc";
    const TPortReport report = CheckPort(Pty.SlavePath, View);
    EXPECT_FALSE(report.CanServe());
    const TFinding* held = report.Find(ECheck::Holders);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Verdict, EVerdict::Blocks);
    EXPECT_NE(held->Fact.find("flock (pid " + std::to_string(holder.Pid()) + ")"),
              std::string::npos)
        << held->Fact;
    EXPECT_EQ(held->Fix, "close that program");
    ::kill(-holder.Pid(), SIGTERM);
    // Waiting until the child has ended comes before the second check, which could otherwise still
    // find the port held.
    EXPECT_NE(holder.Wait(), -1);
    const TPortReport after = CheckPort(Pty.SlavePath, View);
    EXPECT_TRUE(after.CanServe()) << FormatReport(after);
}

// Several causes are planted together to show that each gets a finding of its own. The two decoys
// cover the halves of the session match: bash has a different terminal number, and login has the
// right number but does not have this pty open.
TEST_F(PortDoctorTest, AGettyALockFileAndModemManagerAreEachNamed) {
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0666), 0);
    Process(321, "agetty", TtyNr(), true);
    Process(400, "bash", TtyNr() + 1, false); // another terminal
    Process(401, "login", TtyNr(), false);    // a namesake in a container's own /dev/pts
    Process(812, "ModemManager", 0, false);
    // The pid is padded to ten characters, as lock files traditionally store it, so the reader has
    // to skip the leading spaces.
    std::ofstream(Dir / "lock" / ("LCK.." + Name())) << "       321\n";
    TSerialPortInfo port;
    port.Path = Pty.SlavePath;
    port.Device = Pty.SlavePath;
    port.VendorId = "0403";
    View.Ports = {port};
    TPortReport report = CheckPort(Pty.SlavePath, View);
    EXPECT_FALSE(report.CanServe());
    const TFinding* session = report.Find(ECheck::Session);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->Verdict, EVerdict::Blocks);
    EXPECT_NE(session->Fact.find("agetty (pid 321)"), std::string::npos) << session->Fact;
    EXPECT_EQ(session->Fact.find("bash"), std::string::npos) << session->Fact;
    EXPECT_EQ(session->Fact.find("login"), std::string::npos) << session->Fact;
    EXPECT_EQ(session->Fix, "sudo systemctl disable --now serial-getty@" + Name() + ".service");
    const TFinding* lock = report.Find(ECheck::LockFile);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->Verdict, EVerdict::Blocks);
    // The lock file holds only a number; the name has to be looked up in proc, which works while
    // process 321 is there.
    EXPECT_NE(lock->Fact.find("agetty (pid 321)"), std::string::npos) << lock->Fact;
    const TFinding* modem = report.Find(ECheck::ModemManager);
    ASSERT_NE(modem, nullptr);
    // ModemManager merely running does not block, since it does not hold the port at this moment.
    // The fix names the command that writes a rule for this port.
    EXPECT_EQ(modem->Verdict, EVerdict::Note);
    EXPECT_EQ(modem->Fix, "qevwd --udev-rule " + Pty.SlavePath);

    // The getty gone, its lock file left behind; the adapter excluded from ModemManager.
    fs::remove_all(Dir / "proc" / "321");
    View.Ports[0].ModemManagerIgnores = true;
    report = CheckPort(Pty.SlavePath, View);
    EXPECT_TRUE(report.CanServe()) << FormatReport(report);
    // The pid in the file no longer belongs to a process, so the lock is stale: it drops from
    // Blocks to Note, and the fix is to delete the file. The login decoy is still present and
    // still does not block.
    EXPECT_EQ(report.Find(ECheck::LockFile)->Verdict, EVerdict::Note);
    EXPECT_EQ(report.Find(ECheck::LockFile)->Fix,
              "sudo rm " + (Dir / "lock" / ("LCK.." + Name())).string());
    EXPECT_EQ(report.Find(ECheck::ModemManager)->Verdict, EVerdict::Ok);
}

TEST_F(PortDoctorTest, TheLatencyTimerIsReadFromSysfs) {
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0666), 0);
    // The file is absent in the other fixture tests, where the latency check reports Ok; it has to
    // be created under the pty's own name to be found.
    const fs::path timer = Dir / "sys/class/tty" / Name() / "device/latency_timer";
    fs::create_directories(timer.parent_path());
    for (const auto& [value, verdict] :
         {std::pair{"16", EVerdict::Note}, std::pair{"1", EVerdict::Ok}}) {
        SCOPED_TRACE(value);
        // Rewritten in each round, so the second report reads 1 and not a mixture with 16.
        std::ofstream(timer) << value << "\n";
        const TPortReport report = CheckPort(Pty.SlavePath, View);
        const TFinding* latency = report.Find(ECheck::Latency);
        ASSERT_NE(latency, nullptr);
        EXPECT_EQ(latency->Verdict, verdict);
        EXPECT_NE(latency->Fact.find(std::string("latency timer ") + value + " ms"),
                  std::string::npos);
        EXPECT_TRUE(report.CanServe()) << "a slow timer only slows the line";
    }
}

// RunCheckPort gets no view, so unlike the tests above this one depends on the machine it runs on.
// Its result is an exit status, 0 for a port that can be served and 1 otherwise.
TEST_F(PortDoctorTest, TheCommandsExitZeroOnlyWhenThereIsSomethingToServe) {
    // Over the real system: a fresh pty that anyone may open, and a path that is not there.
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0666), 0);
    std::ostringstream out, err;
    EXPECT_EQ(RunCheckPort(Pty.SlavePath, out), 0) << out.str();
    EXPECT_NE(out.str().find(Pty.SlavePath + " can be served\n"), std::string::npos);
    const std::string missing = Dir / "ttyUSB4";
    // Empties the stream between calls, so that each expectation sees the output of one command
    // only.
    out.str("");
    EXPECT_EQ(RunCheckPort(missing, out), 1);
    EXPECT_NE(out.str().find(missing + " cannot be served\n"), std::string::npos) << out.str();
    out.str("");
    // The reason for the failure goes to the error stream and the output stays empty, so a caller
    // that saves the output as a rule does not save a message in its place.
    EXPECT_EQ(RunUdevRule(missing, ERuleUnit::System, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              missing + ": udev does not know this device (is the adapter plugged in?)\n");
}

} // namespace
} // namespace line
