/*
 * Turns a caught exception, or an error number with the file it concerns, into the message the
 * user reads. ErrorText picks a builder by the exception's dynamic type, while the directory,
 * trace, settings and speed texts are reached directly through the public functions at the end. A
 * builder translates a whole sentence with numbered places, fills them, and in most cases adds a
 * last line with a code taken from the same error. Nothing is kept between calls, but the text for
 * a busy port also depends on which processes are found at the moment it is built.
 */
#include "app/service/ErrorText.h"

#include "app/service/InstanceStart.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/ports/PortDiagnosis.h"
#include "serial/Comm.h"

#include "app/service/Texts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class TErrorTexts {
public:
    // The reason for an error number in words; the system's own words for the rare ones.
    static std::string Reason(int error) {
        // Numbers that call for the same action share one wording: a missing file, a missing
        // device and a node with nothing behind it all read as not there. Code still tells them
        // apart, so merging words here loses nothing in a report.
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
        // The host values travel in the same int as errno numbers. They have to differ from the
        // errno names listed here, since two equal case labels would not compile.
        case host::NotARegularFile:
            return translate("TErrorTexts", "通常のファイルではありません");
        case host::IsAFifo:
            return translate("TErrorTexts", "名前付きパイプ (FIFO) です");
        case host::IsASocket:
            return translate("TErrorTexts", "ソケットです");
        case host::IsACharacterDevice:
        case host::IsABlockDevice:
            return translate("TErrorTexts", "デバイスです");
        case ELOOP:
            return translate("TErrorTexts",
                             "シンボリックリンクが輪になっていて、行き着くファイルがありません");
        case EBUSY:
            return translate("TErrorTexts", "使用中です");
        default:
            // strerror may reuse its buffer on a later call, so the words are copied into a string
            // at once. They follow the process locale, not the translations used above.
            return std::string(std::strerror(error));
        }
    }

    static std::string Code(int error) {
        // The kind of file, not an error number.
        switch (error) {
        // These are answered before the lookup below, which knows errno names only and has none
        // for a kind of file.
        case host::IsAFifo:
            return "S_IFIFO";
        case host::IsASocket:
            return "S_IFSOCK";
        case host::IsACharacterDevice:
            return "S_IFCHR";
        case host::IsABlockDevice:
            return "S_IFBLK";
        case host::NotARegularFile:
            return "S_IFMT";
        default:
            break;
        }
        // strerrorname_np is a GNU extension that returns null for a number it does not know, and
        // a std::string must not be built from null. ENOENT gives "ENOENT"; a number without a
        // name is printed in digits, and 0 gives "0".
        const char* name = error != 0 ? strerrorname_np(error) : nullptr;
        return name != nullptr ? std::string(name) : std::to_string(error);
    }

    // A qevw among them with the settings file it runs on: which one to close.
    static std::string Holders(const std::vector<line::TPortHolder>& holders) {
        // Asked once for the whole list, then matched to each holder by pid. A holder that matches
        // no record, or whose record has no settings file, keeps the short form, such as "cat (pid
        // 812)".
        const std::vector<TInstanceRecord> qevws = QevwAmong(holders);
        std::string text;
        for (const line::TPortHolder& holder : holders) {
            std::string one = Fill("%1 (pid %2)", {holder.Name, holder.Pid});
            for (const TInstanceRecord& qevw : qevws)
                if (qevw.Pid == holder.Pid && !qevw.SettingsFile.empty())
                    one = Fill(translate("TErrorTexts", "%1 (pid %2, 設定ファイル %3)"),
                               {holder.Name, holder.Pid, qevw.SettingsFile});
            // The separator goes in front of every entry but the first, so two holders read "cat
            // (pid 812), bash (pid 900)".
            text += (text.empty() ? "" : ", ") + one;
        }
        // An empty list still needs a subject for the sentence it is put into, hence "another
        // program".
        return text.empty() ? translate("TErrorTexts", "別のプログラム") : text;
    }

    // The reason a line gives, in words: ours for the common kinds, the system's otherwise.
    static std::string LineReason(const line::TLineError& failure) {
        using line::TLineErrorKind;
        // Decides by Kind, not by the system's number. In Open these three wordings matter for
        // network lines, because the switch for local devices handles the same kinds before it
        // reaches its default.
        switch (failure.Kind) {
        case TLineErrorKind::NotFound:
            return translate("TErrorTexts", "そのファイルかディレクトリがありません");
        case TLineErrorKind::Permission:
            return translate("TErrorTexts", "権限がありません");
        case TLineErrorKind::Busy:
            return translate("TErrorTexts", "使用中です");
        default:
            return failure.SystemWords;
        }
    }

    // Whose a session's terminal is: "bash (pid 812)".
    static std::string Leader(const line::TLineError& failure) {
        // The program's name may be missing; the pid alone then identifies the session.
        if (failure.LeaderProgram.empty())
            return Fill("pid %1", {failure.Leader});
        return Fill("%1 (pid %2)", {failure.LeaderProgram, failure.Leader});
    }

    // window: the user has the settings dialog to pick another device in; without one the
    // settings file's [Devices] key or --port is the way.
    static std::string Open(const ECommOpenError& e, bool window) {
        using line::TLineErrorKind;
        const line::TLineError& failure = e.Failure;
        const std::string port = Fill("COM%1", {e.Port});
        const std::string& path = e.Path;
        // Two forms of the last line. This one carries just ErrorCode and serves the kinds that
        // return early without naming a system error; the one below adds the name, so a
        // SystemError of EACCES ends the line in "(EACCES)".
        const std::string bare =
            Fill(translate("TErrorTexts", "オープンエラー ErrorCode = %1"), {e.ErrorCode});
        const std::string code =
            Fill(translate("TErrorTexts", "オープンエラー ErrorCode = %1 (%2)"),
                 {e.ErrorCode, Code(failure.SystemError)});
        // Tested before the kind of line is looked at, and the text uses the port alone, not the
        // path. For port 3 both places become COM3, so the user can copy "COM3=/dev/ttyUSB0" as it
        // stands.
        if (failure.Kind == TLineErrorKind::NoDevice)
            return Fill(window
                            ? translate("TErrorTexts",
                                        "ポート %1 にはデバイスが割り当てられていません。通信設定"
                                        "でデバイスを選ぶか、QevW.Ini の [Devices] に "
                                        "%1=/dev/ttyUSB0 のように書いてください。")
                            : translate("TErrorTexts",
                                        "ポート %1 にはデバイスが割り当てられていません。QevW.Ini "
                                        "の [Devices] に %1=/dev/ttyUSB0 のように書くか、--port "
                                        "/dev/ttyUSB0 で起動してください。"),
                        {port}) +
                   "\n" + bare;
        // A clause without a full stop, put into the longer sentences below as their advice; a
        // translation has to stay a clause too. Its own %1, the port, is filled here because the
        // outer sentences number their places differently: in the busy text %1 is the path.
        const std::string another =
            window ? translate("TErrorTexts", "通信設定で別のデバイスを選んでください")
                   : Fill(translate("TErrorTexts", "QevW.Ini の [Devices] の %1 を直すか、--port "
                                                   "で別のデバイスを指定してください"),
                          {port});
        std::string text;
        // Network lines are finished inside this branch, so advice about groups, cables or
        // programs holding a device is not given for an address.
        if (e.Line == line::TLineKind::Network) {
            switch (failure.Kind) {
            case TLineErrorKind::Refused:
                text = Fill(
                    translate("TErrorTexts",
                              "ネットワークの回線 %1 は接続を拒みました: そのポートで待つサーバが"
                              "ありません。ser2net (またはエミュレータ) をそこで起動するか、"
                              "[Devices] のアドレスを直してください。"),
                    {path});
                break;
            case TLineErrorKind::Unreachable:
            case TLineErrorKind::TimedOut:
                text =
                    Fill(translate(
                             "TErrorTexts",
                             "ネットワークの回線 %1 に届きません (%2)。ホストの名前とネットワークを"
                             "確かめてください。"),
                         {path, failure.SystemWords});
                break;
            default:
                text = Fill(translate("TErrorTexts",
                                      "ネットワークの回線 %1 を開けません: %2。アドレスとサーバを"
                                      "確かめてください。"),
                            {path, LineReason(failure)});
            }
            // What the line itself reported goes on a separate line between the advice and the
            // code, which stays last.
            if (!failure.DeviceReason.empty())
                text +=
                    "\n" + Fill(translate("TErrorTexts", "回線の報告: %1"), {failure.DeviceReason});
            return text + "\n" + code;
        }
        switch (failure.Kind) {
        case TLineErrorKind::NotFound:
            text = Fill(
                translate("TErrorTexts",
                          "ポート %1 のデバイス %2 がありません。デバイスをつなぐか、%3。qevw は "
                          "1 秒ごとに開き直します。"),
                {port, path, another});
            // The device may be missing because brltty claimed it, in which case plugging it in
            // again would not help. The extra sentence follows the general one, as the advice
            // there still holds.
            if (e.Advice.Taker == TDeviceAdvice::TTaker::Brltty)
                text +=
                    " " +
                    Fill(translate("TErrorTexts",
                                   "brltty (パッケージ brltty) が %1 を点字ディスプレイとみなして"
                                   "取り上げました。点字ディスプレイを使わないなら: "
                                   "sudo apt remove brltty"),
                         {path});
            break;
        case TLineErrorKind::Permission:
            text = Fill(translate("TErrorTexts",
                                  "%1 を開く権限がありません。dialout グループに入って "
                                  "(sudo adduser $USER dialout) ログインし直してください。"),
                        {path});
            break;
        case TLineErrorKind::Busy: {
            // The holders are looked up now, not when the open failed. A program may have closed
            // the port in between, so an empty list is a normal result here.
            std::vector<line::TPortHolder> holders = line::FindHolders(e.Path);
            bool modemManager = false;
            // ModemManager is taken out of the list and remembered, since the remedy is a rule,
            // not closing a program. The assignment inside the condition yields true and runs only
            // after the name has matched, so it sets the flag and lets the entry be erased in one
            // step.
            std::erase_if(holders, [&](const line::TPortHolder& h) {
                return h.Name == "ModemManager" && (modemManager = true);
            });
            // The count picks the singular or plural form of the translation. An empty list is
            // printed as "another program", which is one, so 0 becomes 1 while 3 stays 3.
            const int count = std::max(1, static_cast<int>(holders.size()));
            // Left out when ModemManager was the sole holder found. With ModemManager and cat both
            // sentences appear; with nobody found this one names "another program".
            if (!holders.empty() || !modemManager)
                text =
                    Fill(translate("TErrorTexts",
                                   "ポート %1 は使用中です: %2 が使っています。そのプログラムを閉"
                                   "じるか、%3。",
                                   "", count),
                         {path, Holders(holders), another});
            // Finding no holder does not rule ModemManager out. For a ttyACM device it is
            // therefore also named if it is running, after the general sentence. The process check
            // comes last, so it is made only when the cheaper tests leave the question open.
            if (modemManager || (holders.empty() && path.find("ttyACM") != std::string::npos &&
                                 line::ProcessRuns("ModemManager")))
                text =
                    (text.empty() ? "" : text + " ") +
                    Fill(
                        translate(
                            "TErrorTexts",
                            "ModemManager (パッケージ modemmanager) が %1 をモデムとして調べて"
                            "います。このデバイスを除外するには: %2 (モデムを使わないなら sudo apt "
                            "remove modemmanager)"),
                        {path, line::ModemManagerRule(nullptr)});
            break;
        }
        case TLineErrorKind::BadName:
            text = Fill(
                translate("TErrorTexts",
                          "%1 はデバイスの名前として使えません。/dev/ttyUSB0、rfc2217://HOST:PORT、"
                          "socket://HOST:PORT のように書いてください。"),
                {path});
            break;
        // This kind and the next two return at once with the short code line, instead of going on
        // to the common ending with the system error's name.
        case TLineErrorKind::SessionTerminal:
            return Fill(translate("TErrorTexts", "%1 は %2 のセッションの端末です。qevw "
                                                 "は人の端末を開きも設定もしません。%3。"),
                        {path, Leader(failure), another}) +
                   "\n" + bare;
        case TLineErrorKind::OtherDevice:
            return Fill(translate("TErrorTexts",
                                  "ポート %1 の %2 にあるのは、失われたデバイスではありません。"
                                  "qevw はそのデバイスが戻るのを待ちます。別のデバイスを使うなら、"
                                  "%3。"),
                        {port, path, another}) +
                   "\n" + bare;
        case TLineErrorKind::PseudoTerminalGone:
            return Fill(translate("TErrorTexts",
                                  "疑似端末 %1 はなくなりました。代わりの疑似端末に付いていくには"
                                  "、socat の "
                                  "link= のようなリンクを指定してください。"),
                        {path}) +
                   "\n" + bare;
        // Takes the kinds without advice of their own, including network ones such as Refused
        // should they occur on a local device. NotFound, Permission and Busy are handled above, so
        // LineReason gives the system's words here.
        default:
            text = Fill(
                translate("TErrorTexts",
                          "ポート %1 のデバイス %2 を開けません: %3。デバイスとその設定を確かめて"
                          "ください。"),
                {port, path, LineReason(failure)});
        }
        return text + "\n" + code;
    }

    static std::string Lost(const ECommReadWriteError& e) {
        const std::string code =
            Fill(translate("TErrorTexts", "入出力エラー ErrorCode = %1"), {e.ErrorCode});
        // Without a path the text can name neither port nor device, so it stays general. This must
        // come before the branches below, which both print the path.
        if (e.Path.empty())
            return translate(
                       "TErrorTexts",
                       "ポートの送受信でエラーが起きました。デバイスとケーブルを確かめてください"
                       "。") +
                   "\n" + code;
        const std::string& path = e.Path;
        if (e.Line == line::TLineKind::Network)
            return Fill(translate(
                            "TErrorTexts",
                            "ネットワークの回線 %1 が切れました。qevw は 1 秒ごとにつなぎ直します。"
                            "サーバとネットワークを確かめてください。"),
                        {path}) +
                   "\n" + code;
        return Fill(translate(
                        "TErrorTexts",
                        "ポート COM%1 のデバイス %2 が失われました (抜かれたか、電源が切れました)。"
                        "再接続されたら qevw "
                        "が開き直します。ケーブルとデバイスを確かめてください。"),
                    {e.Port, path}) +
               "\n" + code;
    }

    static std::string Settings(const host::EIniFileException& e) {
        const std::string file = (e.FileName);
        // When something other than a regular file is in the way, advice on permissions or disk
        // space would mislead, so these errors get a text about moving it or choosing another
        // directory.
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
        // The same split as for writing, but this text also says that nothing will be written
        // there on exit. The other case asks for readable permissions instead.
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

    // Wider than the host's own kinds: a directory and a ring of links arrive as plain errno
    // values, yet they too mean that no regular file can be reached under that name.
    static bool NotAFile(int error) {
        return host::IsKindError(error) || error == EISDIR || error == ELOOP;
    }

    static std::string Directory(const std::string& directory, int error) {
        const std::string dir = (directory);
        std::string text;
        // The common causes have full sentences with their own remedy. Others borrow Reason: ELOOP
        // gives the words about links in a ring, then "ELOOP" on the last line.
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

    // The reason arrives already in words and no error number is passed, so there is no code line.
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

namespace {

// The argument must refer to the exception as thrown, because a copy made as std::exception would
// lose the type the casts look for. A settings exception without a file name has nothing to put
// into its text and falls through to its own message, like an unknown type.
std::string ErrorText(const std::exception& e, bool window) {
    std::string text;
    if (const auto* open = dynamic_cast<const ECommOpenError*>(&e); open != nullptr)
        text = TErrorTexts::Open(*open, window);
    else if (const auto* lost = dynamic_cast<const ECommReadWriteError*>(&e); lost != nullptr)
        text = TErrorTexts::Lost(*lost);
    else if (const auto* ini = dynamic_cast<const host::EIniFileException*>(&e);
             ini != nullptr && !ini->FileName.empty())
        text = TErrorTexts::Settings(*ini);
    else
        return e.what();
    return text;
}

} // namespace

// The flag changes only the texts for a failed open; a lost line or a settings file reads the same
// with or without a window.
std::string UserErrorText(const std::exception& e) {
    return ErrorText(e, true);
}

std::string HeadlessErrorText(const std::exception& e) {
    return ErrorText(e, false);
}

// This and the functions below forward unchanged, because the class is local to this source file
// and callers cannot name it.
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
