#include "app/service/ErrorText.h"

#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/ports/PortDiagnosis.h"
#include "serial/Comm.h"

#include "app/service/Texts.h"

#include <cerrno>
#include <cstring>

namespace {

class TErrorTexts {
public:
    // The reason for an error number in words; the system's own words for the rare ones.
    static std::string Reason(int error) {
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return translate("TErrorTexts", "そのファイルかディレクトリがありません");
        case EACCES:
        case EPERM:
            return translate("TErrorTexts", "権限がありません");
        case EROFS:
            return translate("TErrorTexts", "読み出し専用のファイルシステムです");
        case ENOSPC:
        case EDQUOT:
            return translate("TErrorTexts", "ディスクに空きがありません");
        case ENOTDIR:
            return translate("TErrorTexts", "ディレクトリではありません");
        case EISDIR:
            return translate("TErrorTexts", "ディレクトリです");
        case platform::NotARegularFile:
            return translate("TErrorTexts", "通常のファイルではありません");
        case EBUSY:
            return translate("TErrorTexts", "使用中です");
        default:
            return std::string(std::strerror(error));
        }
    }

    static std::string Code(int error) {
        if (error == platform::NotARegularFile)
            return "S_IFMT"; // the kind of file, not an error number
        const char* name = error != 0 ? strerrorname_np(error) : nullptr;
        return name != nullptr ? std::string(name) : std::to_string(error);
    }

    static std::string Holders(const std::vector<platform::TPortHolder>& holders) {
        std::string text;
        for (const platform::TPortHolder& holder : holders)
            text += (text.empty() ? "" : ", ") + Fill("%1 (pid %2)", {holder.Name, holder.Pid});
        return text.empty() ? translate("TErrorTexts", "別のプログラム") : text;
    }

    static std::string Open(const ECommOpenError& e) {
        const std::string port = Fill("COM%1", {e.Port});
        const std::string path = e.Path;
        const std::string code =
            Fill(translate("TErrorTexts", "オープンエラー ErrorCode = %1 (%2)"),
                 {e.ErrorCode, Code(e.SystemError)});
        if (e.Path.empty())
            return Fill(translate(
                            "TErrorTexts",
                            "ポート %1 "
                            "にはデバイスが割り当てられていません。通信設定でデバイスを選ぶか、"
                            "QevW.Ini の [Devices] に %1=/dev/ttyUSB0 のように書いてください。"),
                        {port}) +
                   "\n" +
                   Fill(translate("TErrorTexts", "オープンエラー ErrorCode = %1"), {e.ErrorCode});
        std::string text;
        if (e.Path.find("://") != std::string::npos) {
            switch (e.SystemError) {
            case ECONNREFUSED:
                text = Fill(
                    translate("TErrorTexts",
                              "ネットワークの回線 %1 は接続を拒みました: そのポートで待つサーバが"
                              "ありません。ser2net (またはエミュレータ) をそこで起動するか、"
                              "[Devices] のアドレスを直してください。"),
                    {path});
                break;
            case EHOSTUNREACH:
            case ENETUNREACH:
            case ETIMEDOUT:
            case EHOSTDOWN:
                text =
                    Fill(translate(
                             "TErrorTexts",
                             "ネットワークの回線 %1 に届きません (%2)。ホストの名前とネットワークを"
                             "確かめてください。"),
                         {path, std::string(std::strerror(e.SystemError))});
                break;
            default:
                text = Fill(translate("TErrorTexts",
                                      "ネットワークの回線 %1 を開けません: %2。アドレスとサーバを"
                                      "確かめてください。"),
                            {path, Reason(e.SystemError)});
            }
            if (!e.DeviceReason.empty())
                text += "\n" + Fill(translate("TErrorTexts", "回線の報告: %1"), {e.DeviceReason});
            return text + "\n" + code;
        }
        switch (e.SystemError) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            text = Fill(
                translate("TErrorTexts",
                          "ポート %1 のデバイス %2 がありません。装置をつなぐか、通信設定で別の"
                          "デバイスを選んでください。qevw は 1 秒ごとに開き直します。"),
                {port, path});
            if (!e.Advice.empty()) // the device came and went: brltty took it
                text +=
                    " " +
                    Fill(translate("TErrorTexts",
                                   "brltty (パッケージ brltty) が %1 を点字ディスプレイとみなして"
                                   "取り上げました。点字ディスプレイを使わないなら: "
                                   "sudo apt remove brltty"),
                         {path});
            break;
        case EACCES:
        case EPERM:
            text = Fill(translate("TErrorTexts",
                                  "%1 を開く権限がありません。dialout グループに入って "
                                  "(sudo adduser $USER dialout) ログインし直してください。"),
                        {path});
            break;
        case EBUSY: {
            std::vector<platform::TPortHolder> holders = platform::FindHolders(e.Path);
            bool modemManager = false;
            std::erase_if(holders, [&](const platform::TPortHolder& h) {
                return h.Name == "ModemManager" && (modemManager = true);
            });
            if (!holders.empty() || !modemManager)
                text =
                    Fill(translate(
                             "TErrorTexts",
                             "ポート %1 は使用中です: %2 が使っています。そのプログラムを閉じるか、"
                             "通信設定で別のポートを選んでください。"),
                         {path, Holders(holders)});
            if (modemManager || (holders.empty() && path.find("ttyACM") != std::string::npos &&
                                 platform::ProcessRuns("ModemManager")))
                text = (text.empty() ? "" : text + " ") +
                       Fill(translate(
                                "TErrorTexts",
                                "ModemManager (パッケージ modemmanager) が %1 をモデムとして調べて"
                                "います。この装置を除外するには: %2 (モデムを使わないなら sudo apt "
                                "remove modemmanager)"),
                            {path, (platform::ModemManagerRule(nullptr))});
            break;
        }
        case EINVAL:
            text = Fill(
                translate("TErrorTexts",
                          "%1 はデバイスの名前として使えません。/dev/ttyUSB0、rfc2217://HOST:PORT、"
                          "socket://HOST:PORT のように書いてください。"),
                {path});
            break;
        default:
            text =
                Fill(translate("TErrorTexts",
                               "ポート %1 のデバイス %2 を開けません: %3。装置とその設定を確かめて"
                               "ください。"),
                     {port, path, Reason(e.SystemError)});
        }
        return text + "\n" + code;
    }

    static std::string Lost(const ECommReadWriteError& e) {
        const std::string code =
            Fill(translate("TErrorTexts", "入出力エラー ErrorCode = %1"), {e.ErrorCode});
        if (e.Path.empty())
            return translate(
                       "TErrorTexts",
                       "ポートの送受信でエラーが起きました。装置とケーブルを確かめてください。") +
                   "\n" + code;
        const std::string path = e.Path;
        if (e.Path.find("://") != std::string::npos)
            return Fill(translate(
                            "TErrorTexts",
                            "ネットワークの回線 %1 が切れました。qevw は 1 秒ごとにつなぎ直します。"
                            "サーバとネットワークを確かめてください。"),
                        {path}) +
                   "\n" + code;
        return Fill(translate(
                        "TErrorTexts",
                        "ポート COM%1 のデバイス %2 が失われました (抜かれたか、電源が切れました)。"
                        "戻れば qevw が開き直します。ケーブルと装置を確かめてください。"),
                    {e.Port, path}) +
               "\n" + code;
    }

    static std::string Settings(const platform::EIniFileException& e) {
        const std::string file = (e.FileName);
        if (NotAFile(e.SystemError))
            return Fill(
                       translate("TErrorTexts",
                                 "設定ファイル %1 に書き込めません: %2。qevw "
                                 "は通常のファイルにだけ書き込みます。"
                                 "そこにあるものを移すか、-C で別のディレクトリを選んでください。"),
                       {file, Reason(e.SystemError)}) +
                   "\n" + Code(e.SystemError);
        return Fill(translate(
                        "TErrorTexts",
                        "設定ファイル %1 に書き込めません: %2。そのディレクトリに書き込めるか、"
                        "ディスクに空きがあるかを確かめてください。"),
                    {file, Reason(e.SystemError)}) +
               "\n" + Code(e.SystemError);
    }

    static std::string SettingsRead(const std::string& file, int error) {
        const std::string name = (file);
        if (NotAFile(error))
            return Fill(translate("TErrorTexts",
                                  "設定ファイル %1 を読み込めません: %2。qevw "
                                  "は既定の設定で動き、終了時にも"
                                  "そこへは書き込みません。通常のファイルにしてください。"),
                        {name, Reason(error)}) +
                   "\n" + Code(error);
        return Fill(translate(
                        "TErrorTexts",
                        "設定ファイル %1 を読み込めません: %2。qevw は既定の設定で動きます。読める"
                        "ように権限を直してください。"),
                    {name, Reason(error)}) +
               "\n" + Code(error);
    }

    static bool NotAFile(int error) {
        return error == platform::NotARegularFile || error == EISDIR;
    }

    static std::string Directory(const std::string& directory, int error) {
        const std::string dir = (directory);
        std::string text;
        switch (error) {
        case ENOENT:
            text = Fill(
                translate(
                    "TErrorTexts",
                    "ディレクトリ '%1' はありません。あるディレクトリを選ぶか、作ってから選んで"
                    "ください。"),
                {dir});
            break;
        case ENOTDIR:
            text =
                Fill(translate("TErrorTexts",
                               "'%1' はディレクトリではありません。ディレクトリを選んでください。"),
                     {dir});
            break;
        case EACCES:
        case EPERM:
            text = Fill(
                translate("TErrorTexts",
                          "ディレクトリ '%1' に入る権限がありません。入れるディレクトリを選ぶか、"
                          "権限を直してください。"),
                {dir});
            break;
        default:
            text = Fill(
                translate(
                    "TErrorTexts",
                    "ディレクトリ '%1' に移動できません: %2。別のディレクトリを選んでください。"),
                {dir, Reason(error)});
        }
        return text + "\n" + Code(error);
    }

    static std::string Trace(const std::string& file, const std::string& reason) {
        return Fill(
            translate("TErrorTexts",
                      "トレースファイル %1 を開けません: %2。[Monitor] TraceFile を書き込める場所に"
                      "直してください。qevw はトレースなしで続けます。"),
            {file, reason});
    }

    static std::string Speed(const std::string& text) {
        return Fill(
            translate(
                "TErrorTexts",
                "'%1' は通信速度ではありません。9600 のような整数 (bit/s) を入れてください。"),
            {text});
    }
};

} // namespace

std::string UserErrorText(const std::exception& e) {
    std::string text;
    if (const auto* open = dynamic_cast<const ECommOpenError*>(&e); open != nullptr)
        text = TErrorTexts::Open(*open);
    else if (const auto* lost = dynamic_cast<const ECommReadWriteError*>(&e); lost != nullptr)
        text = TErrorTexts::Lost(*lost);
    else if (const auto* ini = dynamic_cast<const platform::EIniFileException*>(&e);
             ini != nullptr && !ini->FileName.empty())
        text = TErrorTexts::Settings(*ini);
    else
        return e.what();
    return text;
}

std::string DirectoryErrorText(const std::string& directory, int error) {
    return TErrorTexts::Directory(directory, error);
}

std::string TraceFileErrorText(const std::string& file, const std::string& reason) {
    return TErrorTexts::Trace(file, reason);
}

std::string SettingsReadErrorText(const std::string& file, int error) {
    return TErrorTexts::SettingsRead(file, error);
}

std::string SpeedErrorText(const std::string& text) {
    return TErrorTexts::Speed(text);
}
