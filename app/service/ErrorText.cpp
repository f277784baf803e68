#include "app/service/ErrorText.h"

#include "app/service/InstanceStart.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/ports/PortDiagnosis.h"
#include "serial/Comm.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class TErrorTexts {
    Q_DECLARE_TR_FUNCTIONS(TErrorTexts)

public:
    // The reason for an error number in words; the system's own words for the rare ones.
    static QString Reason(int error) {
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return tr("そのファイルかディレクトリがありません");
        case EACCES:
        case EPERM:
            return tr("権限がありません");
        case EROFS:
            return tr("読み出し専用のファイルシステムです");
        case ENOSPC:
        case EDQUOT:
            return tr("ディスクに空きがありません");
        case ENOTDIR:
            return tr("ディレクトリではありません");
        case EISDIR:
            return tr("ディレクトリです");
        case platform::NotARegularFile:
            return tr("通常のファイルではありません");
        case platform::IsAFifo:
            return tr("名前付きパイプ (FIFO) です");
        case platform::IsASocket:
            return tr("ソケットです");
        case platform::IsACharacterDevice:
        case platform::IsABlockDevice:
            return tr("デバイスです");
        case ELOOP:
            return tr("シンボリックリンクが輪になっていて、行き着くファイルがありません");
        case EBUSY:
            return tr("使用中です");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
        }
    }

    static QString Code(int error) {
        // The kind of file, not an error number.
        switch (error) {
        case platform::IsAFifo:
            return "S_IFIFO";
        case platform::IsASocket:
            return "S_IFSOCK";
        case platform::IsACharacterDevice:
            return "S_IFCHR";
        case platform::IsABlockDevice:
            return "S_IFBLK";
        case platform::NotARegularFile:
            return "S_IFMT";
        default:
            break;
        }
        const char* name = error != 0 ? strerrorname_np(error) : nullptr;
        return name != nullptr ? QString::fromLatin1(name) : QString::number(error);
    }

    // A qevw among them with the settings file it runs on: which one to close.
    static QString Holders(const std::vector<platform::TPortHolder>& holders) {
        const std::vector<TInstanceRecord> qevws = QevwAmong(holders);
        QString text;
        for (const platform::TPortHolder& holder : holders) {
            QString one =
                QString("%1 (pid %2)").arg(QString::fromStdString(holder.Name)).arg(holder.Pid);
            for (const TInstanceRecord& qevw : qevws)
                if (qevw.Pid == holder.Pid && !qevw.SettingsFile.empty())
                    one = tr("%1 (pid %2, 設定ファイル %3)")
                              .arg(QString::fromStdString(holder.Name))
                              .arg(holder.Pid)
                              .arg(QString::fromStdString(qevw.SettingsFile));
            text += (text.isEmpty() ? "" : ", ") + one;
        }
        return text.isEmpty() ? tr("別のプログラム") : text;
    }

    // The reason a line gives, in words: ours for the common kinds, the system's otherwise.
    static QString LineReason(const platform::TLineError& failure) {
        using platform::TLineErrorKind;
        switch (failure.Kind) {
        case TLineErrorKind::NotFound:
            return tr("そのファイルかディレクトリがありません");
        case TLineErrorKind::Permission:
            return tr("権限がありません");
        case TLineErrorKind::Busy:
            return tr("使用中です");
        default:
            return QString::fromLocal8Bit(failure.SystemWords.c_str());
        }
    }

    // Whose a session's terminal is: "bash (pid 812)".
    static QString Leader(const platform::TLineError& failure) {
        if (failure.LeaderProgram.empty())
            return QString("pid %1").arg(failure.Leader);
        return QString("%1 (pid %2)")
            .arg(QString::fromStdString(failure.LeaderProgram))
            .arg(failure.Leader);
    }

    // window: the user has the settings dialog to pick another device in; without one the
    // settings file's [Devices] key or --port is the way.
    static QString Open(const ECommOpenError& e, bool window) {
        using platform::TLineErrorKind;
        const platform::TLineError& failure = e.Failure;
        const QString port = QString("COM%1").arg(e.Port);
        const QString path = QString::fromStdString(e.Path);
        const QString bare = tr("オープンエラー ErrorCode = %1").arg(e.ErrorCode);
        const QString code = tr("オープンエラー ErrorCode = %1 (%2)")
                                 .arg(e.ErrorCode)
                                 .arg(Code(failure.SystemError));
        if (failure.Kind == TLineErrorKind::NoDevice)
            return (window ? tr("ポート %1 にはデバイスが割り当てられていません。通信設定でデバイス"
                                "を選ぶか、QevW.Ini の [Devices] に %1=/dev/ttyUSB0 のように書いて"
                                "ください。")
                           : tr("ポート %1 にはデバイスが割り当てられていません。QevW.Ini の "
                                "[Devices] に %1=/dev/ttyUSB0 のように書くか、--port /dev/ttyUSB0 "
                                "で起動してください。"))
                       .arg(port) +
                   "\n" + bare;
        const QString another = window ? tr("通信設定で別のデバイスを選んでください")
                                       : tr("QevW.Ini の [Devices] の %1 を直すか、--port で別の"
                                            "デバイスを指定してください")
                                             .arg(port);
        QString text;
        if (e.Line == platform::TLineKind::Network) {
            switch (failure.Kind) {
            case TLineErrorKind::Refused:
                text = tr("ネットワークの回線 %1 は接続を拒みました: そのポートで待つサーバが"
                          "ありません。ser2net (またはエミュレータ) をそこで起動するか、"
                          "[Devices] のアドレスを直してください。")
                           .arg(path);
                break;
            case TLineErrorKind::Unreachable:
            case TLineErrorKind::TimedOut:
                text = tr("ネットワークの回線 %1 に届きません (%2)。ホストの名前とネットワークを"
                          "確かめてください。")
                           .arg(path, QString::fromLocal8Bit(failure.SystemWords.c_str()));
                break;
            default:
                text = tr("ネットワークの回線 %1 を開けません: %2。アドレスとサーバを"
                          "確かめてください。")
                           .arg(path, LineReason(failure));
            }
            if (!failure.DeviceReason.empty())
                text +=
                    "\n" + tr("回線の報告: %1").arg(QString::fromStdString(failure.DeviceReason));
            return text + "\n" + code;
        }
        switch (failure.Kind) {
        case TLineErrorKind::NotFound:
            text = tr("ポート %1 のデバイス %2 がありません。デバイスをつなぐか、%3。qevw は "
                      "1 秒ごとに開き直します。")
                       .arg(port, path, another);
            if (e.Advice.Taker == TDeviceAdvice::TTaker::Brltty)
                text += " " + tr("brltty (パッケージ brltty) が %1 を点字ディスプレイとみなして"
                                 "取り上げました。点字ディスプレイを使わないなら: "
                                 "sudo apt remove brltty")
                                  .arg(path);
            break;
        case TLineErrorKind::Permission:
            text = tr("%1 を開く権限がありません。dialout グループに入って "
                      "(sudo adduser $USER dialout) ログインし直してください。")
                       .arg(path);
            break;
        case TLineErrorKind::Busy: {
            std::vector<platform::TPortHolder> holders = platform::FindHolders(e.Path);
            bool modemManager = false;
            std::erase_if(holders, [&](const platform::TPortHolder& h) {
                return h.Name == "ModemManager" && (modemManager = true);
            });
            if (!holders.empty() || !modemManager)
                text = tr("ポート %1 は使用中です: %2 が使っています。そのプログラムを閉じるか、"
                          "%3。",
                          "", std::max(1, static_cast<int>(holders.size())))
                           .arg(path, Holders(holders), another);
            if (modemManager || (holders.empty() && path.contains("ttyACM") &&
                                 platform::ProcessRuns("ModemManager")))
                text = (text.isEmpty() ? "" : text + " ") +
                       tr("ModemManager (パッケージ modemmanager) が %1 をモデムとして調べて"
                          "います。このデバイスを除外するには: %2 (モデムを使わないなら sudo apt "
                          "remove modemmanager)")
                           .arg(path, QString::fromStdString(platform::ModemManagerRule(nullptr)));
            break;
        }
        case TLineErrorKind::BadName:
            text = tr("%1 はデバイスの名前として使えません。/dev/ttyUSB0、rfc2217://HOST:PORT、"
                      "socket://HOST:PORT のように書いてください。")
                       .arg(path);
            break;
        case TLineErrorKind::SessionTerminal:
            return tr("%1 は %2 のセッションの端末です。qevw は人の端末を開きも設定もしません。"
                      "%3。")
                       .arg(path, Leader(failure), another) +
                   "\n" + bare;
        case TLineErrorKind::OtherDevice:
            return tr("ポート %1 の %2 にあるのは、失われたデバイスではありません。qevw はその"
                      "デバイスが戻るのを待ちます。別のデバイスを使うなら、%3。")
                       .arg(port, path, another) +
                   "\n" + bare;
        case TLineErrorKind::PseudoTerminalGone:
            return tr("疑似端末 %1 はなくなりました。代わりの疑似端末に付いていくには、socat の "
                      "link= のようなリンクを指定してください。")
                       .arg(path) +
                   "\n" + bare;
        default:
            text = tr("ポート %1 のデバイス %2 を開けません: %3。デバイスとその設定を確かめて"
                      "ください。")
                       .arg(port, path, LineReason(failure));
        }
        return text + "\n" + code;
    }

    static QString Lost(const ECommReadWriteError& e) {
        const QString code = tr("入出力エラー ErrorCode = %1").arg(e.ErrorCode);
        if (e.Path.empty())
            return tr("ポートの送受信でエラーが起きました。デバイスとケーブルを確かめてください"
                      "。") +
                   "\n" + code;
        const QString path = QString::fromStdString(e.Path);
        if (e.Line == platform::TLineKind::Network)
            return tr("ネットワークの回線 %1 が切れました。qevw は 1 秒ごとにつなぎ直します。"
                      "サーバとネットワークを確かめてください。")
                       .arg(path) +
                   "\n" + code;
        return tr("ポート COM%1 のデバイス %2 が失われました (抜かれたか、電源が切れました)。"
                  "再接続されたら qevw が開き直します。ケーブルとデバイスを確かめてください。")
                   .arg(e.Port)
                   .arg(path) +
               "\n" + code;
    }

    static QString Settings(const platform::EIniFileException& e) {
        const QString file = QString::fromStdString(e.FileName);
        if (NotAFile(e.SystemError))
            return tr("設定ファイル %1 に書き込めません: %2。qevw "
                      "は通常のファイルにだけ書き込みます。"
                      "そこにあるものを移すか、-C で別のディレクトリを選んでください。")
                       .arg(file, Reason(e.SystemError)) +
                   "\n" + Code(e.SystemError);
        return tr("設定ファイル %1 に書き込めません: %2。そのディレクトリに書き込めるか、"
                  "ディスクに空きがあるかを確かめてください。")
                   .arg(file, Reason(e.SystemError)) +
               "\n" + Code(e.SystemError);
    }

    static QString SettingsRead(const std::string& file, int error) {
        const QString name = QString::fromStdString(file);
        if (NotAFile(error))
            return tr("設定ファイル %1 を読み込めません: %2。qevw は既定の設定で動き、終了時にも"
                      "そこへは書き込みません。通常のファイルにしてください。")
                       .arg(name, Reason(error)) +
                   "\n" + Code(error);
        return tr("設定ファイル %1 を読み込めません: %2。qevw は既定の設定で動きます。読める"
                  "ように権限を直してください。")
                   .arg(name, Reason(error)) +
               "\n" + Code(error);
    }

    static bool NotAFile(int error) {
        return platform::IsKindError(error) || error == EISDIR || error == ELOOP;
    }

    static QString Directory(const std::string& directory, int error) {
        const QString dir = QString::fromStdString(directory);
        QString text;
        switch (error) {
        case ENOENT:
            text = tr("ディレクトリ '%1' はありません。あるディレクトリを選ぶか、作ってから選んで"
                      "ください。")
                       .arg(dir);
            break;
        case ENOTDIR:
            text = tr("'%1' はディレクトリではありません。ディレクトリを選んでください。").arg(dir);
            break;
        case EACCES:
        case EPERM:
            text = tr("ディレクトリ '%1' に入る権限がありません。入れるディレクトリを選ぶか、"
                      "権限を直してください。")
                       .arg(dir);
            break;
        default:
            text = tr("ディレクトリ '%1' に移動できません: %2。別のディレクトリを選んでください。")
                       .arg(dir, Reason(error));
        }
        return text + "\n" + Code(error);
    }

    static QString Trace(const std::string& file, const std::string& reason) {
        return tr("トレースファイル %1 を開けません: %2。[Monitor] TraceFile を書き込める場所に"
                  "直してください。qevw はトレースなしで続けます。")
            .arg(QString::fromStdString(file), QString::fromStdString(reason));
    }

    static QString Speed(const std::string& text) {
        return tr("'%1' は通信速度ではありません。9600 のような整数 (bit/s) を入れてください。")
            .arg(QString::fromStdString(text));
    }
};

} // namespace

namespace {

std::string ErrorText(const std::exception& e, bool window) {
    QString text;
    if (const auto* open = dynamic_cast<const ECommOpenError*>(&e); open != nullptr)
        text = TErrorTexts::Open(*open, window);
    else if (const auto* lost = dynamic_cast<const ECommReadWriteError*>(&e); lost != nullptr)
        text = TErrorTexts::Lost(*lost);
    else if (const auto* ini = dynamic_cast<const platform::EIniFileException*>(&e);
             ini != nullptr && !ini->FileName.empty())
        text = TErrorTexts::Settings(*ini);
    else
        return e.what();
    return text.toStdString();
}

} // namespace

std::string UserErrorText(const std::exception& e) {
    return ErrorText(e, true);
}

std::string HeadlessErrorText(const std::exception& e) {
    return ErrorText(e, false);
}

std::string DirectoryErrorText(const std::string& directory, int error) {
    return TErrorTexts::Directory(directory, error).toStdString();
}

std::string TraceFileErrorText(const std::string& file, const std::string& reason) {
    return TErrorTexts::Trace(file, reason).toStdString();
}

std::string SettingsReadErrorText(const std::string& file, int error) {
    return TErrorTexts::SettingsRead(file, error).toStdString();
}

std::string SpeedErrorText(const std::string& text) {
    return TErrorTexts::Speed(text).toStdString();
}
