// The real program's command line: what ends at once (help, version, a wrong option) and
// leaves no settings file, the headless run (asked for, or because there is no display),
// -C, --port, and edits made to the settings file while the program runs.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qevw::pocket::TPocketDriver;
using qevw::testsupport::Contains;
using qevw::testsupport::FirstContact;
using qevw::testsupport::ReadAll;
using qevw::testsupport::TChild;
using qevw::testsupport::TChildIo;
using qevw::testsupport::TProgramRunTest;
using qevw::testsupport::WaitFor;

class CommandLineRunTest : public TProgramRunTest {
protected:
    CommandLineRunTest() : TProgramRunTest("qevw-cmdline") {}

    // The program with args, in dir, with env on top of ours (DISPLAY and WAYLAND_DISPLAY
    // emptied unless env sets them: no test reaches a display by chance).
    std::unique_ptr<TChild> Start(std::vector<std::string> args, std::vector<std::string> env,
                                  const std::string& dir) {
        args.insert(args.begin(), QEVW_PATH);
        for (const std::string preset :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LC_ALL=C.UTF-8"}) {
            const std::string name = preset.substr(0, preset.find('='));
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }))
                env.push_back(preset);
        }
        return std::make_unique<TChild>(args, env, dir,
                                        TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
    }
};

TEST_F(CommandLineRunTest, HelpVersionAndWrongOptionsEndAtOnceAndWriteNothing) {
    struct TRow {
        std::vector<std::string> args;
        int status;
        const char* out; // in standard output
        const char* err; // in standard error
    };
    const TRow rows[] = {
        {{"--help"}, 0, "Usage: qevw [options]", ""},
        {{"--version"}, 0, "qevw 0.1.0\n", ""},
        {{"--frob"}, 2, "", "qevw: Unknown option 'frob'."},
        {{"-C"}, 2, "", "Usage: qevw [options]"},
        {{"stray"}, 2, "", "qevw: unexpected argument 'stray'"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.args[0]);
        auto qevw = Start(row.args, {}, FDir);
        EXPECT_EQ(qevw->Wait(10s), row.status);
        EXPECT_TRUE(Contains(Out(), row.out)) << Out();
        EXPECT_TRUE(Contains(Err(), row.err)) << Err();
        EXPECT_FALSE(fs::exists(FDir + "/QevW.Ini")) << "it never started";
    }
}

// No display and nothing asked: headless, said once, no Qt notes; the line is served from
// the directory -C names (made), with --port's device in place of the settings' one, and
// edits to the settings file made meanwhile survive the close.
TEST_F(CommandLineRunTest, HeadlessWithoutADisplayInTheSettingsDirectoryOnThePortGiven) {
    const std::string dir = FDir + "/settings/here";
    fs::create_directories(dir);
    std::ofstream(dir + "/QevW.Ini")
        << "[Comm]\nPort=1\nBaudRate=9600\n[Devices]\nCOM1=/dev/null-no\n";
    auto qevw = Start({"-C", dir, "--port", FPty.SlavePath}, {}, FDir);
    ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << Err();
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << Err();
    EXPECT_TRUE(pocket.DiskFree(0).ok);

    // The user edits the file while qevw runs: a key the program does not change is kept.
    std::string ini = ReadAll(dir + "/QevW.Ini");
    ini.replace(ini.find("BaudRate=9600"), 13, "BaudRate=19200");
    std::ofstream(dir + "/QevW.Ini") << ini;

    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(10s), 0) << Err();
    const std::string err = Err();
    // Every message once, on standard error; standard output holds none of them.
    EXPECT_EQ(err, "qevw: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                   "headless\n貸し出すディレクトリ: A: " +
                       dir + "  B: " + dir + "  C: " + dir + "\nCOM1 (" + FPty.SlavePath +
                       ") を開きました\nQevW.Ini: 実行中にファイルで編集された設定をそのまま残し"
                       "ました: [Comm] BaudRate\n");
    EXPECT_FALSE(Contains(Out(), "QevW.Ini:")) << Out();
    EXPECT_FALSE(Contains(Out(), "を開きました")) << Out();
    const std::string after = ReadAll(dir + "/QevW.Ini");
    EXPECT_TRUE(Contains(after, "BaudRate=19200\n")) << after;
    EXPECT_TRUE(Contains(after, "COM1=/dev/null-no\n")) << "--port is not written back";
    EXPECT_TRUE(Contains(after, "Dir-A=" + dir + "\n")) << "drives default to the directory";
    EXPECT_FALSE(fs::exists(FDir + "/QevW.Ini"));
}

// --headless with a display named: still no window (the platform is offscreen), no tray;
// --trace records the line for this run only; the monitor asked to open stays asked.
TEST_F(CommandLineRunTest, HeadlessAskedForShowsNothingAndSaysNothingOfQt) {
    std::ofstream(FDir + "/QevW.Ini")
        << "[Monitor]\nOpen=1\n[Devices]\nCOM1=" << FPty.SlavePath << "\n";
    const std::string trace = FDir + "/line.trace";
    auto qevw = Start({"--headless", "--trace", trace}, {"DISPLAY=:99"}, FDir);
    ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << Err();
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << Err();
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(10s), 0) << Err();
    EXPECT_EQ(Err(), "貸し出すディレクトリ: A: " + FDir + "  B: " + FDir + "  C: " + FDir +
                         "\nCOM1 (" + FPty.SlavePath + ") を開きました\n");
    EXPECT_FALSE(Contains(Err() + Out(), "タスクトレイ")) << Out();
    EXPECT_GT(fs::file_size(trace), 0u);
    const std::string ini = ReadAll(FDir + "/QevW.Ini");
    EXPECT_FALSE(Contains(ini, "line.trace")) << "not written back";
    EXPECT_TRUE(Contains(ini, "[Monitor]\nOpen=1\n")) << ini;
}

// An X display number that no server of this machine listens on: its socket's name is free.
std::string FreeDisplay() {
    for (int number = 4000 + static_cast<int>(::getpid() % 1000); number < 9000; number += 7) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path + 1, path.size()); // the abstract name X servers take
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool free =
            ::bind(fd, reinterpret_cast<sockaddr*>(&a),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) ==
                0 &&
            !fs::exists(path);
        ::close(fd);
        if (free)
            return ":" + std::to_string(number);
    }
    return "";
}

// A display that is named but has no server is no display: said once, naming it, and the
// line is served headless as without one.
TEST_F(CommandLineRunTest, DisplayThatCannotBeReachedRunsHeadless) {
    std::ofstream(FDir + "/QevW.Ini") << "[Devices]\nCOM1=" << FPty.SlavePath << "\n";
    const std::string display = FreeDisplay();
    ASSERT_FALSE(display.empty());
    auto qevw = Start({}, {"DISPLAY=" + display}, FDir);
    ASSERT_TRUE(WaitFor([&] { return qevw->Holds(FPty.SlavePath); })) << Err();
    TPocketDriver pocket(FPty.Master);
    ASSERT_TRUE(FirstContact(pocket)) << Err();
    EXPECT_TRUE(pocket.DiskFree(0).ok);
    qevw->Signal(SIGTERM);
    EXPECT_EQ(qevw->Wait(10s), 0) << Err();
    EXPECT_EQ(Err(), "qevw: display " + display +
                         " cannot be reached (no server answers there): running headless\n"
                         "貸し出すディレクトリ: A: " +
                         FDir + "  B: " + FDir + "  C: " + FDir + "\nCOM1 (" + FPty.SlavePath +
                         ") を開きました\n");
    EXPECT_FALSE(Contains(Err() + Out(), "タスクトレイ")) << "no tray looked for: " << Out();
}

// The error texts in the user's language: English when the locale's language (LC_ALL, then
// LC_MESSAGES, then LANG) is neither Japanese nor C, and [Window] Language overrides it.
// The message names the thing, the reason and the next step, the code after it.
TEST_F(CommandLineRunTest, MessagesInTheLanguageOfTheLocaleOrTheSetting) {
    const std::string english = "qevw: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                                "running headless\nlending A: " +
                                FDir + "  B: " + FDir + "  C: " + FDir +
                                "\nThe device /dev/qevw-none of port COM1 is "
                                "not there. Plug the adapter in, or correct COM1 under [Devices] "
                                "in QevW.Ini or name another device with --port; qevw tries again "
                                "every second. / Open error ErrorCode = -1 (ENOENT)\n";
    const std::string japanese = "qevw: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                                 "running headless\n貸し出すディレクトリ: A: " +
                                 FDir + "  B: " + FDir + "  C: " + FDir +
                                 "\nポート COM1 のデバイス /dev/qevw-none が"
                                 "ありません。デバイスをつなぐか、QevW.Ini の [Devices] の COM1 "
                                 "を直すか、--port で別のデバイスを指定してください。qevw は 1 "
                                 "秒ごとに開き直します。 / オープンエラー "
                                 "ErrorCode = -1 (ENOENT)\n";
    const struct {
        std::vector<std::string> env;
        const char* setting; // [Window] Language
        const std::string& err;
    } rows[] = {
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, "", english},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8"}, "", english},
        {{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"}, "", japanese},
        {{"LC_ALL=C.UTF-8", "LANG=en_US.UTF-8"}, "", japanese},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=POSIX"}, "", japanese},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, "Language=ja\n", japanese},
        {{"LC_ALL=ja_JP.UTF-8"}, "Language=EN\n", english},
    };
    for (const auto& row : rows) {
        std::ofstream(FDir + "/QevW.Ini") << "[Window]\n"
                                          << row.setting << "[Devices]\nCOM1=/dev/qevw-none\n";
        fs::remove(FDir + "/err.txt"); // the last row's text is not this one's
        // Start's own LC_ALL would come first, and the first of a name is the one read.
        std::vector<std::string> env{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
        env.insert(env.end(), row.env.begin(), row.env.end());
        auto qevw = std::make_unique<TChild>(std::vector<std::string>{QEVW_PATH}, env, FDir,
                                             TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
        EXPECT_TRUE(WaitFor([&] { return Contains(Err(), "ENOENT)\n"); })) << Err();
        qevw->Signal(SIGTERM);
        EXPECT_EQ(qevw->Wait(10s), 0) << Err();
        EXPECT_EQ(Err(), row.err) << row.env.back() << " " << row.setting;
    }
}

// Whether text holds a character of Japanese script: kana, kanji, CJK punctuation, the
// full- and half-width forms (U+3000-U+9FFF, U+FF00-U+FFEF).
bool HoldsJapanese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto c = static_cast<unsigned char>(text[i + 1]);
        if ((b >= 0xE3 && b <= 0xE9) ||
            (b == 0xEF && (c == 0xBC || c == 0xBD || c == 0xBE || c == 0xBF)))
            return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One language at a time: under an English locale no message line is Japanese, under a
// Japanese one the messages are the Japanese texts; each is said once, on standard error,
// and standard output holds the file service's record alone. Through a device that is
// missing, a settings file that is refused, and a run with commands, with a window and
// without a tray host.
TEST_F(CommandLineRunTest, EveryMessageOnceOnStandardErrorInTheChosenLanguage) {
    struct TTexts {
        const char* locale;
        std::vector<std::string> expected; // each in some line of standard error
    };
    const TTexts languages[] = {
        {"LANG=en_US.UTF-8",
         {"lending A: ", "opened", "no system tray: OK minimizes", "is not there", "cannot be read",
          "cannot be written"}},
        {"LANG=ja_JP.UTF-8",
         {"貸し出すディレクトリ: A: ", "を開きました", "タスクトレイがありません: OK は",
          "がありません。", "を読み込めません", "に書き込めません"}},
    };
    const std::string runtime = FDir + "/runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    for (const TTexts& language : languages) {
        SCOPED_TRACE(language.locale);
        std::string err, out;
        const auto run = [&](const std::string& settings, bool isDirectory,
                             std::vector<std::string> args, bool commands) {
            const std::string dir = FDir + "/run";
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (isDirectory)
                fs::create_directory(dir + "/QevW.Ini");
            else
                std::ofstream(dir + "/QevW.Ini") << settings;
            args.insert(args.begin(), QEVW_PATH);
            {
                TChild qevw(args,
                            {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen",
                             "XDG_RUNTIME_DIR=" + runtime,
                             "LC_ALL=", "LC_MESSAGES=", language.locale},
                            dir, TChildIo::Files(FDir + "/out.txt", FDir + "/err.txt"));
                if (commands) {
                    ASSERT_TRUE(WaitFor([&] { return qevw.Holds(FPty.SlavePath); })) << Err();
                    TPocketDriver pocket(FPty.Master);
                    ASSERT_TRUE(FirstContact(pocket)) << Err();
                    EXPECT_TRUE(pocket.DiskFree(0).ok);
                    EXPECT_TRUE(pocket.Initialize(1, "no-such-directory").ok);
                } else {
                    EXPECT_TRUE(WaitFor([&] { return Contains(Err(), "ENOENT)\n"); })) << Err();
                }
                qevw.Signal(SIGTERM);
                qevw.Wait(10s);
            }
            err += Err();
            out += Out();
        };
        run("[Devices]\nCOM1=/dev/qevw-none\n", false, {}, false);
        run("", true, {"--port", FPty.SlavePath}, true);
        run("[Devices]\nCOM1=" + FPty.SlavePath + "\n", false, {}, true);

        for (const std::string& text : language.expected)
            EXPECT_TRUE(Contains(err, text)) << text << "\n" << err;
        const bool english = language.expected.front() == "lending A: ";
        for (const std::string& line : Lines(err)) {
            if (line.rfind("[", 0) == 0 || line.rfind("Dir-", 0) == 0 || line.find('=') < 12)
                continue; // the settings that could not be written, in the file's own form
            if (english) {
                EXPECT_FALSE(HoldsJapanese(line)) << line;
            } else {
                for (const std::string& text : languages[0].expected) {
                    EXPECT_FALSE(Contains(line, text)) << line;
                }
            }
            // Said once: never again on standard output.
            if (!line.empty()) {
                EXPECT_FALSE(Contains(out, line)) << line;
            }
        }
        // Standard output is the file service's record: no message of either language.
        for (const TTexts& any : languages)
            for (const std::string& text : any.expected)
                EXPECT_FALSE(Contains(out, text)) << text << "\n" << out;
        EXPECT_TRUE(Contains(out, " [ Unknown path ] 'no-such-directory'\n")) << out;
    }
}

} // namespace
