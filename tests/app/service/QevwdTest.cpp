// qevwd, the service without a window, run as a service manager runs it: its line a
// pseudo-terminal, the pocket computer's driver on the other end.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using qevw::pocket::TPocketDriver;
using qevw::testsupport::Contains;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::WaitFor;

class QevwdTest : public TProgramRunTest {
protected:
    QevwdTest() : TProgramRunTest("qevwd") {}

    void WriteSettings(const std::string& dir) const {
        std::ofstream(dir + "/QevW.Ini")
            << "[Devices]\nCOM1=" << FPty.SlavePath << "\n[Comm]\nParity=0\n";
    }
    std::unique_ptr<TChild> Start(std::vector<std::string> argv, const std::string& dir) {
        return std::make_unique<TChild>(std::move(argv), std::vector<std::string>{"LC_ALL=C.UTF-8"},
                                        dir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    }
    std::unique_ptr<TChild> StartServing(std::vector<std::string> argv, const std::string& dir,
                                         TPocketDriver& pocket) {
        auto child = Start(std::move(argv), dir);
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << Err();
        EXPECT_TRUE(FirstContact(pocket)) << Err();
        return child;
    }
};

// While it serves, nothing of a window system, nor Qt at all, is in its address space.
TEST_F(QevwdTest, ServesWithNoWindowLibraryMapped) {
    WriteSettings(FDir);
    TPocketDriver pocket(FPty.Master);
    auto qevwd = StartServing({QEVWD_PATH}, FDir, pocket);
    const std::string maps = ReadAll("/proc/" + std::to_string(qevwd->Pid()) + "/maps");
    ASSERT_TRUE(Contains(maps, "qevwd")) << maps;
    for (const char* library : {"libQt6Core", "libQt6Gui", "libQt6Widgets", "libQt6DBus", "libicu",
                                "libX11", "libxcb", "libEGL", "libGL", "libOpenGL", "libfontconfig",
                                "libfreetype", "libharfbuzz", "libwayland"}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(Contains(maps, std::string("/") + library)) << maps;
    }
    EXPECT_TRUE(pocket.DiskFree(1).ok);
    qevwd->Signal(SIGTERM);
    EXPECT_EQ(qevwd->Wait(), 0) << Err();
    EXPECT_TRUE(Contains(ReadAll(FDir + "/QevW.Ini"), "Dir-A=" + FDir))
        << ReadAll(FDir + "/QevW.Ini");
}

// The same start, the same commands and the same end leave the same settings file, the same
// status and the same lines on standard output as the desktop program without a window.
TEST_F(QevwdTest, RunsAsTheDesktopProgramWithoutAWindowDoes) {
    struct TRun {
        int status = -1;
        std::string settings, out;
    };
    auto run = [&](std::vector<std::string> argv, const std::string& name) {
        TRun result;
        const std::string dir = FDir + "/" + name;
        EXPECT_TRUE(std::filesystem::create_directory(dir));
        WriteSettings(dir);
        {
            TPocketDriver pocket(FPty.Master);
            auto child = StartServing(std::move(argv), dir, pocket);
            EXPECT_TRUE(pocket.DiskFree(0).ok);
            child->Signal(SIGTERM);
            result.status = child->Wait();
        }
        result.settings = ReadAll(dir + "/QevW.Ini");
        result.out = Out();
        // The directory is each run's own; everything else must match.
        for (std::string* text : {&result.settings, &result.out})
            for (std::size_t at; (at = text->find(dir)) != std::string::npos;)
                text->replace(at, dir.size(), "DIR");
        return result;
    };
    const TRun desktop = run({QEVW_PATH, "--headless"}, "desktop");
    const TRun service = run({QEVWD_PATH}, "service");
    EXPECT_EQ(service.status, 0);
    EXPECT_EQ(service.status, desktop.status);
    EXPECT_EQ(service.settings, desktop.settings);
    EXPECT_EQ(service.out, desktop.out);
    EXPECT_FALSE(Contains(service.out, "COM1 (" + FPty.SlavePath + ")")) << service.out;
    EXPECT_TRUE(Contains(Err(), "COM1 (" + FPty.SlavePath + ") を開きました\n")) << Err();
}

// Started in the home directory or /, which hold no settings file, it lends neither: it runs
// as --user does and says so; a settings file there, or -C, lends it. Every start says which
// directories it lends, and a drive's directory that is missing.
TEST_F(QevwdTest, TheHomeDirectoryIsLentOnlyWhenAsked) {
    const std::string home = FDir + "/home";
    std::filesystem::create_directory(home);
    const auto startIn = [&](std::vector<std::string> args, const std::string& dir) {
        std::filesystem::remove(FDir + "/err.txt");
        args.insert(args.begin(), QEVWD_PATH);
        args.insert(args.end(), {"--port", FPty.SlavePath});
        auto child = std::make_unique<TChild>(
            args, std::vector<std::string>{"LC_ALL=C.UTF-8", "HOME=" + home, "XDG_CONFIG_HOME="},
            dir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        EXPECT_TRUE(WaitFor([&] { return child->Holds(FPty.SlavePath); })) << Err();
        child->Signal(SIGTERM);
        EXPECT_EQ(child->Wait(), 0) << Err();
        return Err();
    };
    const std::string config = home + "/.config/qevw";
    const std::string drives = home + "/qevw";
    const std::string lentAsUser =
        "貸し出すディレクトリ: A: " + drives + "  B: " + drives + "  C: " + drives + "\n";
    std::string err = startIn({}, home);
    EXPECT_EQ(err.rfind(home +
                            " はホームディレクトリか / で QevW.Ini がないので貸し出しません: "
                            "--user と同じく設定は " +
                            config + "、ドライブは " + drives + " です (貸し出すには -C " + home +
                            " か " + home + "/QevW.Ini)\n" + lentAsUser,
                        0),
              0u)
        << err;
    EXPECT_FALSE(std::filesystem::exists(home + "/QevW.Ini"));
    EXPECT_TRUE(Contains(ReadAll(config + "/QevW.Ini"), "Dir-A=" + drives + "\n"));

    // -C, or a settings file of its own, lends it.
    err = startIn({"-C", home}, FDir);
    EXPECT_FALSE(Contains(err, "貸し出しません")) << err;
    EXPECT_TRUE(Contains(err, "貸し出すディレクトリ: A: " + home + "  ")) << err;
    err = startIn({}, home);
    EXPECT_FALSE(Contains(err, "貸し出しません")) << err;
    EXPECT_TRUE(Contains(err, "貸し出すディレクトリ: A: " + home + "  ")) << err;

    // A drive's directory that does not exist: said with the next step, and what is lent.
    std::ofstream(home + "/QevW.Ini") << "[Qev on Win32]\nDir-B=" << FDir << "/gone\n";
    err = startIn({}, home);
    EXPECT_TRUE(Contains(err, "ドライブ B: のディレクトリ " + FDir +
                                  "/gone がありません (代わりに " + home +
                                  " を貸し出します): 作るか、ウィンドウか QevW.Ini の "
                                  "Dir-B で別のディレクトリを選んでください\n"))
        << err;
    // In English: the same lines.
    std::filesystem::remove(FDir + "/err.txt");
    {
        TChild child({QEVWD_PATH, "-C", home, "--port", FPty.SlavePath},
                     {"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, FDir,
                     TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        EXPECT_TRUE(WaitFor([&] { return child.Holds(FPty.SlavePath); })) << Err();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << Err();
    }
    EXPECT_TRUE(Contains(Err(), "drive B:'s directory " + FDir + "/gone does not exist (" + home +
                                    " is lent instead): make it, or choose another directory in "
                                    "the window or with Dir-B in QevW.Ini\nlending A: " +
                                    home + "  B: " + home + "  C: " + home + "\n"))
        << Err();
}

// Its own options: those of the desktop program without a window, and nothing of Qt's or
// of the window's.
TEST_F(QevwdTest, TakesTheServiceOptionsOnly) {
    struct TRow {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const TRow rows[] = {
        {{"--help"}, 0, "Usage: qevwd [options]", ""},
        {{"-h"}, 0, "--trace <FILE>", ""},
        {{"--version"}, 0, "qevwd ", ""},
        {{"--headless"}, 2, "", "qevwd: Unknown option 'headless'."},
        {{"-platform", "offscreen"}, 2, "", "qevwd: Unknown option 'platform'."},
        {{"-C", FDir, "--user"}, 2, "", "-C and --user each choose the directory"},
        {{"extra"}, 2, "", "unexpected argument 'extra'"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.args.front());
        std::vector<std::string> argv{QEVWD_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto child = Start(argv, FDir);
        EXPECT_EQ(child->Wait(), row.status);
        EXPECT_TRUE(Contains(Out(), row.out)) << Out();
        EXPECT_TRUE(Contains(Err(), row.err)) << Err();
        if (row.args.front() == "--help") {
            EXPECT_FALSE(Contains(Out(), "headless")) << Out();
        }
    }
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(FDir + "/QevW.Ini", ec)) << "an ending option wrote";
}

} // namespace
