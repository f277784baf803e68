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
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

ECommOpenError OpenError(std::uint8_t port, const std::string& path, int error) {
    ECommOpenError e(-1, "reason");
    e.Port = port;
    e.Path = path;
    e.SystemError = error;
    return e;
}

struct TRow {
    const char* what;
    std::function<std::string()> text;
    std::string japanese;
    std::string english;
};

class ErrorTextTest : public testing::Test {
protected:
    static std::string English(const std::function<std::string()>& text) {
        TTexts::Program().SetLanguage(TLanguage::English);
        const std::string result = text();
        TTexts::Program().SetLanguage(TLanguage::Japanese);
        return result;
    }
};

TEST_F(ErrorTextTest, EachErrorSaysWhatWhyAndWhatNextInBothLanguages) {
    const std::string holder = "errortext_tests (pid " + std::to_string(::getpid()) + ")";
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const int held = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const TRow rows[] = {
        {"no device", [] { return UserErrorText(OpenError(2, "", 0)); },
         "ポート COM2 にはデバイスが割り当てられていません。通信設定でデバイスを選ぶか、QevW.Ini "
         "の "
         "[Devices] に COM2=/dev/ttyUSB0 のように書いてください。\nオープンエラー ErrorCode = -1",
         "The port COM2 has no device. Pick one in Line settings (Option), or write a line such as "
         "COM2=/dev/ttyUSB0 under [Devices] in QevW.Ini.\nOpen error ErrorCode = -1"},
        {"missing", [] { return UserErrorText(OpenError(1, "/dev/ttyUSB0", ENOENT)); },
         "ポート COM1 のデバイス /dev/ttyUSB0 "
         "がありません。装置をつなぐか、通信設定で別のデバイスを"
         "選んでください。qevw は 1 秒ごとに開き直します。\nオープンエラー ErrorCode = -1 (ENOENT)",
         "The device /dev/ttyUSB0 of port COM1 is not there. Plug the adapter in, or pick another "
         "device in Line settings (Option); qevw tries again every second.\nOpen error ErrorCode = "
         "-1 (ENOENT)"},
        {"no permission", [] { return UserErrorText(OpenError(1, "/dev/ttyS0", EACCES)); },
         "/dev/ttyS0 を開く権限がありません。dialout グループに入って (sudo adduser $USER dialout) "
         "ログインし直してください。\nオープンエラー ErrorCode = -1 (EACCES)",
         "No permission to open /dev/ttyS0. Join the dialout group (sudo adduser $USER dialout) "
         "and "
         "log in again.\nOpen error ErrorCode = -1 (EACCES)"},
        {"busy", [&] { return UserErrorText(OpenError(1, pty.SlavePath, EBUSY)); },
         "ポート " + pty.SlavePath + " は使用中です: " + holder +
             " が使っています。そのプログラムを閉じるか、通信設定で別のポートを選んでください。\n"
             "オープンエラー ErrorCode = -1 (EBUSY)",
         "The port " + pty.SlavePath + " is busy: " + holder +
             " holds it. Close that program, or pick another port in Line settings (Option).\nOpen "
             "error ErrorCode = -1 (EBUSY)"},
        {"refused",
         [] { return UserErrorText(OpenError(1, "rfc2217://pi.local:2000", ECONNREFUSED)); },
         "ネットワークの回線 rfc2217://pi.local:2000 は接続を拒みました: そのポートで待つサーバが"
         "ありません。ser2net (またはエミュレータ) をそこで起動するか、[Devices] のアドレスを直して"
         "ください。\nオープンエラー ErrorCode = -1 (ECONNREFUSED)",
         "The network line rfc2217://pi.local:2000 refused the connection: no server listens on "
         "that port. Start ser2net (or the emulator) there, or correct the address under "
         "[Devices].\nOpen error ErrorCode = -1 (ECONNREFUSED)"},
        {"lost",
         [] {
             ECommReadWriteError e(platform::CE_IOE);
             e.Port = 1;
             e.Path = "/dev/ttyUSB0";
             return UserErrorText(e);
         },
         "ポート COM1 のデバイス /dev/ttyUSB0 が失われました "
         "(抜かれたか、電源が切れました)。戻れば "
         "qevw が開き直します。ケーブルと装置を確かめてください。\n入出力エラー ErrorCode = 1024",
         "The device /dev/ttyUSB0 of port COM1 was lost (unplugged or switched off). qevw opens it "
         "again once it is back; check the cable and the adapter.\nI/O error ErrorCode = 1024"},
        {"settings",
         [] {
             platform::EIniFileException e("/home/pi/QevW.Ini に書き込めません: Permission denied");
             e.FileName = "/home/pi/QevW.Ini";
             e.SystemError = EACCES;
             return UserErrorText(e);
         },
         "設定ファイル /home/pi/QevW.Ini に書き込めません: 権限がありません。そのディレクトリに書き"
         "込めるか、ディスクに空きがあるかを確かめてください。\nEACCES",
         "The settings file /home/pi/QevW.Ini cannot be written: permission denied. Check that its "
         "directory is writable and the disk has room.\nEACCES"},
        {"directory", [] { return DirectoryErrorText("/srv/pocket", ENOENT); },
         "ディレクトリ '/srv/pocket' はありません。あるディレクトリを選ぶか、作ってから選んで"
         "ください。\nENOENT",
         "The directory '/srv/pocket' does not exist. Pick one that does, or make it first.\n"
         "ENOENT"},
        {"another kind keeps its message",
         [] { return UserErrorText(vcl::Exception("something else")); }, "something else",
         "something else"},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(row.text(), row.japanese) << row.what;
        EXPECT_EQ(English(row.text), row.english) << row.what;
    }
    ::close(held);
}

// The network library's reason for a refused open comes through the component into the
// message, framed in the user's language; the errno text alone does not name the address.
TEST_F(ErrorTextTest, ARefusedNetworkOpenShowsTheLibrarysReason) {
    for (const char* scheme : {"socket://", "rfc2217://"}) {
        SCOPED_TRACE(scheme);
        const std::string path = scheme + std::string("127.0.0.1:") +
                                 std::to_string(qevw::testsupport::FreeLoopbackPort());
        platform::TNetLine line;
        ASSERT_FALSE(line.Open(path));
        const std::string reason = line.LastErrorText();
        ASSERT_FALSE(reason.empty());

        TComm comm(nullptr);
        comm.SetDeviceMap([&](int) -> std::optional<std::string> { return path; });
        std::string japanese, english;
        try {
            comm.Open();
            FAIL() << "nothing listens there";
        } catch (const ECommOpenError& e) {
            EXPECT_EQ(e.SystemError, ECONNREFUSED);
            EXPECT_EQ(e.DeviceReason, reason);
            japanese = UserErrorText(e);
            english = English([&] { return UserErrorText(e); });
        }
        EXPECT_NE(japanese.find("\n回線の報告: " + reason + "\n"), std::string::npos) << japanese;
        EXPECT_NE(english.find("\nThe line reports: " + reason + "\n"), std::string::npos)
            << english;
    }
}

} // namespace
