// The error texts a user reads: each names the thing, the reason and the next step, with the
// code on a line of its own, in Japanese as written and in English from the translation
// compiled in.
#include "app/service/ErrorText.h"
#include "app/service/Texts.h"
#include "host/IniFiles.h"
#include "line/NetLine.h"
#include "serial/Comm.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using line::TLineErrorKind;
using line::TLineKind;

// An open error as the component raises it: the line's failure with the system's words.
ECommOpenError OpenError(std::uint8_t port, const std::string& path, TLineErrorKind kind,
                         int error = 0, TLineKind line = TLineKind::Terminal) {
    // The code -1 comes back in the expected texts as "ErrorCode = -1", while the message "reason"
    // appears in none of them: a text is put together from the fields set below, not from what().
    ECommOpenError e(-1, "reason");
    e.Port = port;
    e.Path = path;
    e.Line = line;
    // The kind picks the sentence. A row that needs more than kind, path and error, such as a
    // session's leader, sets those fields on the returned copy.
    e.Failure.Kind = kind;
    e.Failure.SystemError = error;
    // With error 0 the words stay empty, because strerror(0) would yield a text for success. Such
    // an error shows no name after its code: "ErrorCode = -1" alone, against "ErrorCode = -1
    // (ENOENT)" for ENOENT.
    e.Failure.SystemWords = error != 0 ? std::strerror(error) : "";
    return e;
}

// One case of the table. The text is kept as a function and not as a finished string because it is
// built twice, once under each language setting, and a string made beforehand would be frozen in
// the language of that moment.
struct TRow {
    const char* what;
    std::function<std::string()> text;
    std::string japanese;
    std::string english;
};

class ErrorTextTest : public testing::Test {
protected:
    // Builds a text in English by switching the language of the whole program around the call.
    // Japanese is set again before returning, since the callers, and the tests that run after
    // them, compare Japanese texts without setting a language themselves.
    static std::string English(const std::function<std::string()>& text) {
        TTexts::Program().SetLanguage(TLanguage::English);
        // The text has to be built here, between the two switches, which is why the caller hands
        // over a function.
        const std::string result = text();
        TTexts::Program().SetLanguage(TLanguage::Japanese);
        return result;
    }
};

TEST_F(ErrorTextTest, EachErrorSaysWhatWhyAndWhatNextInBothLanguages) {
    // The test process is itself the holder of the port in the "busy" row, so the expected text
    // names this test program and its own pid. The row fails if the test binary gets another name.
    const std::string holder = "errortext_tests (pid " + std::to_string(::getpid()) + ")";
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // The descriptor stays open until all the rows have run, because the holder is looked up when
    // the text is built. O_NOCTTY keeps the pty from becoming the controlling terminal of the
    // test.
    const int held = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The rows are built once, and their functions run later in the loop. The expected strings are
    // whole texts, so a changed space or line break fails the row; the code follows the last line
    // break in each, except in the final row, which has no code.
    const TRow rows[] = {
        {"no device", [] { return UserErrorText(OpenError(2, "", TLineErrorKind::NoDevice)); },
         "ポート COM2 にはデバイスが割り当てられていません。通信設定でデバイスを選ぶか、QevW.Ini "
         "の "
         "[Devices] に COM2=/dev/ttyUSB0 のように書いてください。\nオープンエラー ErrorCode = -1",
         "The port COM2 has no device. Pick one in Line settings (Options), or write a line such "
         "as "
         "COM2=/dev/ttyUSB0 under [Devices] in QevW.Ini.\nOpen error ErrorCode = -1"},
        {"missing",
         [] {
             // ENOENT gives the "(ENOENT)" behind the code. The kind, not the number, chooses the
             // sentence, so the two are passed separately.
             return UserErrorText(OpenError(1, "/dev/ttyUSB0", TLineErrorKind::NotFound, ENOENT));
         },
         "ポート COM1 のデバイス /dev/ttyUSB0 "
         "がありません。デバイスをつなぐか、通信設定で別のデバイスを"
         "選んでください。qevw は 1 秒ごとに開き直します。\nオープンエラー ErrorCode = -1 (ENOENT)",
         "The device /dev/ttyUSB0 of port COM1 is not there. Plug the adapter in, or pick another "
         "device in Line settings (Options); qevw tries again every second.\nOpen error ErrorCode "
         "= "
         "-1 (ENOENT)"},
        // Without a window there is no dialog to send the user to.
        {"missing, headless",
         [] {
             // The same error as in the row above, given to the other function: the reason and the
             // code line stay equal and only the advice changes, from the dialog to QevW.Ini and
             // --port.
             return HeadlessErrorText(
                 OpenError(1, "/dev/ttyUSB0", TLineErrorKind::NotFound, ENOENT));
         },
         "ポート COM1 のデバイス /dev/ttyUSB0 がありません。デバイスをつなぐか、QevW.Ini の "
         "[Devices] の COM1 を直すか、--port で別のデバイスを指定してください。qevw は 1 秒ごとに"
         "開き直します。\nオープンエラー ErrorCode = -1 (ENOENT)",
         "The device /dev/ttyUSB0 of port COM1 is not there. Plug the adapter in, or correct COM1 "
         "under [Devices] in QevW.Ini or name another device with --port; qevw tries again every "
         "second.\nOpen error ErrorCode = -1 (ENOENT)"},
        {"no device, headless",
         [] { return HeadlessErrorText(OpenError(2, "", TLineErrorKind::NoDevice)); },
         "ポート COM2 にはデバイスが割り当てられていません。QevW.Ini の [Devices] に "
         "COM2=/dev/ttyUSB0 のように書くか、--port /dev/ttyUSB0 で起動してください。\n"
         "オープンエラー ErrorCode = -1",
         "The port COM2 has no device. Write a line such as COM2=/dev/ttyUSB0 under [Devices] in "
         "QevW.Ini, or start with --port /dev/ttyUSB0.\nOpen error ErrorCode = -1"},
        {"no permission",
         [] {
             // This text names the device path and leaves the COM number out, since the right to
             // open it belongs to the device and not to the port's mapping.
             return UserErrorText(OpenError(1, "/dev/ttyS0", TLineErrorKind::Permission, EACCES));
         },
         "/dev/ttyS0 を開く権限がありません。dialout グループに入って (sudo adduser $USER dialout) "
         "ログインし直してください。\nオープンエラー ErrorCode = -1 (EACCES)",
         "No permission to open /dev/ttyS0. Join the dialout group (sudo adduser $USER dialout) "
         "and "
         "log in again.\nOpen error ErrorCode = -1 (EACCES)"},
        {"busy",
         [&] { return UserErrorText(OpenError(1, pty.SlavePath, TLineErrorKind::Busy, EBUSY)); },
         "ポート " + pty.SlavePath + " は使用中です: " + holder +
             " が使っています。そのプログラムを閉じるか、通信設定で別のデバイスを選んでください。\n"
             "オープンエラー ErrorCode = -1 (EBUSY)",
         "The port " + pty.SlavePath + " is busy: " + holder +
             " holds it. Close that program, or pick another device in Line settings "
             "(Options).\nOpen "
             "error ErrorCode = -1 (EBUSY)"},
        {"refused",
         [] {
             // The network kind must be passed here, as OpenError assumes a terminal. No
             // DeviceReason is set, so the text goes straight from the advice to the code, without
             // the extra line that a real refused open brings.
             return UserErrorText(OpenError(1, "rfc2217://pi.local:2000", TLineErrorKind::Refused,
                                            ECONNREFUSED, TLineKind::Network));
         },
         "ネットワークの回線 rfc2217://pi.local:2000 は接続を拒みました: そのポートで待つサーバが"
         "ありません。ser2net (またはエミュレータ) をそこで起動するか、[Devices] のアドレスを直して"
         "ください。\nオープンエラー ErrorCode = -1 (ECONNREFUSED)",
         "The network line rfc2217://pi.local:2000 refused the connection: no server listens on "
         "that port. Start ser2net (or the emulator) there, or correct the address under "
         "[Devices].\nOpen error ErrorCode = -1 (ECONNREFUSED)"},
        {"lost",
         [] {
             // A lost device is a read or write error, not an open error, so it has its own
             // exception type and its code line starts with "I/O error". CE_IOE is printed in
             // decimal, as 1024. Line is left at its default, which gives the wording for a local
             // device.
             ECommReadWriteError e(line::CE_IOE);
             e.Port = 1;
             e.Path = "/dev/ttyUSB0";
             return UserErrorText(e);
         },
         "ポート COM1 のデバイス /dev/ttyUSB0 が失われました "
         "(抜かれたか、電源が切れました)。再接続されたら "
         "qevw が開き直します。ケーブルとデバイスを確かめてください。\n入出力エラー ErrorCode = "
         "1024",
         "The device /dev/ttyUSB0 of port COM1 was lost (unplugged or switched off). qevw opens it "
         "again once it is plugged back in; check the cable and the adapter.\nI/O error "
         "ErrorCode = 1024"},
        {"network lost",
         [] {
             // The code is the same 1024 as in the row above. With a network line and address the
             // text speaks of a cut connection and tells the user to check the server instead of
             // the cable.
             ECommReadWriteError e(line::CE_IOE);
             e.Port = 1;
             e.Path = "socket://pi.local:4001";
             e.Line = TLineKind::Network;
             return UserErrorText(e);
         },
         "ネットワークの回線 socket://pi.local:4001 が切れました。qevw は 1 "
         "秒ごとにつなぎ直します。"
         "サーバとネットワークを確かめてください。\n入出力エラー ErrorCode = 1024",
         "The network line socket://pi.local:4001 was cut. qevw connects again every second; "
         "check the server and the network.\nI/O error ErrorCode = 1024"},
        {"a session's terminal",
         [] {
             // The leader's pid and program travel in the failure itself and end up as "bash (pid
             // 812)". Nothing has to run under that pid, unlike the "busy" row, whose holder must
             // be a live process.
             ECommOpenError e = OpenError(1, "/dev/pts/6", TLineErrorKind::SessionTerminal);
             e.Failure.Leader = 812;
             e.Failure.LeaderProgram = "bash";
             return UserErrorText(e);
         },
         "/dev/pts/6 は bash (pid 812) のセッションの端末です。qevw は人の端末を開きも設定もしま"
         "せん。通信設定で別のデバイスを選んでください。\nオープンエラー ErrorCode = -1",
         "/dev/pts/6 is the terminal of a session of bash (pid 812). qevw neither opens nor sets "
         "someone's terminal: pick another device in Line settings (Options).\nOpen error "
         "ErrorCode = -1"},
        {"another adapter",
         [] { return UserErrorText(OpenError(1, "/dev/ttyUSB0", TLineErrorKind::OtherDevice)); },
         "ポート COM1 の /dev/ttyUSB0 にあるのは、失われたデバイスではありません。qevw はその"
         "デバイスが戻るのを待ちます。別のデバイスを使うなら、通信設定で別のデバイスを選んで"
         "ください。\nオープンエラー ErrorCode = -1",
         "What is at /dev/ttyUSB0 for port COM1 now is not the device that was lost. qevw waits "
         "for that device to come back; to use another one, pick another device in Line settings "
         "(Options).\nOpen error ErrorCode = -1"},
        {"a bare pty gone",
         [] {
             // No system error goes with this kind, so the code line ends at -1. The advice is to
             // name a link, because a new pty may get another number under /dev/pts while a link
             // keeps its name.
             return UserErrorText(OpenError(1, "/dev/pts/6", TLineErrorKind::PseudoTerminalGone));
         },
         "疑似端末 /dev/pts/6 はなくなりました。代わりの疑似端末に付いていくには、socat の link= "
         "のようなリンクを指定してください。\nオープンエラー ErrorCode = -1",
         "The pseudo-terminal /dev/pts/6 is gone; name a link, e.g. socat's link=, to follow its "
         "replacement.\nOpen error ErrorCode = -1"},
        {"settings",
         [] {
             // The message given here is in Japanese with the system's English words, yet the
             // English text expected below contains none of it. FileName and SystemError therefore
             // carry the facts: EACCES becomes "permission denied" in the user's language and
             // stands alone as the last line, without an ErrorCode.
             host::EIniFileException e("/home/pi/QevW.Ini に書き込めません: Permission denied");
             e.FileName = "/home/pi/QevW.Ini";
             e.SystemError = EACCES;
             return UserErrorText(e);
         },
         "設定ファイル /home/pi/QevW.Ini に書き込めません: 権限がありません。そのディレクトリに書き"
         "込めるか、ディスクに空きがあるかを確かめてください。\nEACCES",
         "The settings file /home/pi/QevW.Ini cannot be written: permission denied. Check that its "
         "directory is writable and the disk has room.\nEACCES"},
        {"settings file a socket",
         [] { return SettingsReadErrorText("/home/pi/QevW.Ini", host::IsASocket); },
         "設定ファイル /home/pi/QevW.Ini を読み込めません: ソケットです。qevw は既定の設定で動き、"
         "終了時にもそこへは書き込みません。通常のファイルにしてください。\nS_IFSOCK",
         "The settings file /home/pi/QevW.Ini cannot be read: it is a socket. qevw runs with the "
         "default settings and does not write there at the end either. Make it a regular "
         "file.\nS_IFSOCK"},
        {"settings file in a link loop",
         [] { return SettingsReadErrorText("/home/pi/QevW.Ini", ELOOP); },
         "設定ファイル /home/pi/QevW.Ini を読み込めません: シンボリックリンクが輪になっていて、"
         "行き着くファイルがありません。qevw は既定の設定で動き、終了時にもそこへは書き込みません。"
         "通常のファイルにしてください。\nELOOP",
         "The settings file /home/pi/QevW.Ini cannot be read: its symbolic links go round in a "
         "loop and lead to no file. qevw runs with the default settings and does not write there "
         "at the end either. Make it a regular file.\nELOOP"},
        {"directory", [] { return DirectoryErrorText("/srv/pocket", ENOENT); },
         "ディレクトリ '/srv/pocket' はありません。あるディレクトリを選ぶか、作ってから選んで"
         "ください。\nENOENT",
         "The directory '/srv/pocket' does not exist. Pick one that does, or make it first.\n"
         "ENOENT"},
        {"another kind keeps its message",
         [] { return UserErrorText(vcl::Exception("something else")); }, "something else",
         "something else"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows all the rows that differ, each
    // under its name.
    for (const TRow& row : rows) {
        // Japanese is compared first, in the language the program is already set to. English()
        // then switches and restores it for the next row.
        EXPECT_EQ(row.text(), row.japanese) << row.what;
        EXPECT_EQ(English(row.text), row.english) << row.what;
    }
    ::close(held);
}

// Whether brltty took the device is the advice's data, not the presence of a text.
TEST_F(ErrorTextTest, BrlttyIsNamedOnlyWhenTheAdviceSaysItTookTheDevice) {
    // Both halves use one error and change only its advice, so a difference in the text can come
    // from nothing else.
    ECommOpenError e = OpenError(1, "/dev/ttyUSB0", TLineErrorKind::NotFound, ENOENT);
    // A text is present but the taker is another holder. Code that took any filled text as a sign
    // of brltty would fail here.
    e.Advice = {TDeviceAdvice::TTaker::Holder, "something"};
    EXPECT_EQ(UserErrorText(e).find("brltty"), std::string::npos);
    // The opposite case: the text is empty and only the taker says brltty. Code that looked for a
    // text first would drop the advice.
    e.Advice = {TDeviceAdvice::TTaker::Brltty, ""};
    // The searched piece holds the package name and the device path as well, so the sentence must
    // be filled in and not merely mention brltty.
    EXPECT_NE(
        UserErrorText(e).find("brltty (パッケージ brltty) が /dev/ttyUSB0 を点字ディスプレイ"),
        std::string::npos)
        << UserErrorText(e);
}

// Two programs that hold the port are named both, and the English agrees with two.
TEST_F(ErrorTextTest, TwoHoldersAreTheyInEnglish) {
    // A fresh pty, so that the only holders are this process and the child started below.
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const int held = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The child reports through this pipe that it has the device open.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child runs the same program, so both holders bear the same name and differ only by pid.
    // It must not return into the test framework, which would run the remaining tests a second
    // time; it waits in pause(), with the device open, until it is killed.
    if (child == 0) { // a second holder of the same device
        const int fd = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
        // A failed open is reported as 'n' instead of silence, so the parent stops at its check
        // and does not wait for a byte that never comes.
        const char byte = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // The read blocks until the child has tried its open. Without this wait the text could be
    // built while there is still one holder, and it would say "holds it".
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // Built while both processes hold the device. The child is killed and reaped only afterwards,
    // and the checks come last because they need nothing but the finished string.
    const std::string english = English(
        [&] { return UserErrorText(OpenError(1, pty.SlavePath, TLineErrorKind::Busy, EBUSY)); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(held);
    // This piece can only match where one holder ends and the next begins, as in "errortext_tests
    // (pid 100), errortext_tests (pid 101)". The pids are left out, so their order does not
    // matter.
    EXPECT_NE(english.find("), errortext_tests (pid "), std::string::npos) << english;
    // The plural form. The text for one holder has " holds it. Close that program", which this
    // search does not match.
    EXPECT_NE(english.find(" hold it. Close those programs, or pick another device"),
              std::string::npos)
        << english;
}

// The network library's reason for a refused open comes through the component into the
// message, framed in the user's language; the errno text alone does not name the address.
TEST_F(ErrorTextTest, ARefusedNetworkOpenShowsTheLibrarysReason) {
    // Both network schemes go through the same checks; the trace tells which one failed.
    for (const char* scheme : {"socket://", "rfc2217://"}) {
        SCOPED_TRACE(scheme);
        // A loopback port that was free a moment ago, so the connection is refused at once by this
        // machine and no outside network is needed.
        const std::string path = scheme + std::string("127.0.0.1:") +
                                 std::to_string(qevw::testsupport::FreeLoopbackPort());
        // The address is first opened on a bare line, without the component, to learn the
        // library's own words. They become the expected value, so the test does not depend on how
        // the library phrases them.
        line::TNetLine line;
        ASSERT_FALSE(line.Open(path));
        const std::string reason = line.LastErrorText();
        // An empty reason would make the comparison with DeviceReason below pass even if the
        // component lost it.
        ASSERT_FALSE(reason.empty());

        TComm comm(nullptr);
        // Whatever port number the component asks for, it gets this path. The function refers to
        // the local path, which is declared before comm and so outlives it.
        comm.SetDeviceMap([&](int) -> std::optional<std::string> { return path; });
        std::string japanese, english;
        try {
            comm.Open();
            // Reached only if the open succeeded. FAIL leaves the test at once, before the empty
            // strings are searched.
            FAIL() << "nothing listens there";
        } catch (const ECommOpenError& e) {
            EXPECT_EQ(e.Line, TLineKind::Network);
            EXPECT_EQ(e.Failure.Kind, TLineErrorKind::Refused);
            EXPECT_EQ(e.Failure.SystemError, ECONNREFUSED);
            // The second attempt goes to the same address and port as the first, so its reason has
            // to be the same string, passed through unchanged.
            EXPECT_EQ(e.Failure.DeviceReason, reason);
            japanese = UserErrorText(e);
            // Both texts are built inside the handler, where the caught error still exists; the
            // strings are kept for the checks after it.
            english = English([&] { return UserErrorText(e); });
        }
        // The line breaks on both sides are part of the search: the reason stands on a line of its
        // own, between the advice and the code. Only the words in front of it are translated.
        EXPECT_NE(japanese.find("\n回線の報告: " + reason + "\n"), std::string::npos) << japanese;
        EXPECT_NE(english.find("\nThe line reports: " + reason + "\n"), std::string::npos)
            << english;
    }
}

} // namespace
