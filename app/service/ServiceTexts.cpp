#include "app/service/ServiceTexts.h"

#include <QCoreApplication>
#include <QString>

namespace {

class TServiceTexts {
    Q_DECLARE_TR_FUNCTIONS(TServiceTexts)

public:
    static QString NotLent(const QString& dir, const QString& settings, const QString& drives) {
        return tr("%1 はホームディレクトリか / で QevW.Ini がないので貸し出しません: --user "
                  "と同じく設定は %2、ドライブは %3 です (貸し出すには -C %1 か %1/QevW.Ini)")
            .arg(dir, settings, drives);
    }
    static QString Lent(const QString& a, const QString& b, const QString& c) {
        return tr("貸し出すディレクトリ: A: %1  B: %2  C: %3").arg(a, b, c);
    }
    static QString Missing(const QString& letter, const QString& dir, const QString& lent) {
        return tr("ドライブ %1: のディレクトリ %2 がありません (代わりに %3 を貸し出します): "
                  "作るか、ウィンドウか QevW.Ini の Dir-%1 で別のディレクトリを選んでください")
            .arg(letter, dir, lent);
    }
    static QString Opened(const QString& port) { return tr("%1 を開きました").arg(port); }
    static QString Reopened(const QString& port) { return tr("%1 を開き直しました").arg(port); }
    static QString Confined(const QString& path) {
        return tr("%1 はネットワークの回線なので、ドライブはそれぞれのツリーの中に留まります")
            .arg(path);
    }
    static QString Kept(const QString& keys) {
        return tr("QevW.Ini: 実行中にファイルで編集された設定をそのまま残しました: %1").arg(keys);
    }
    static QString NoDevice() { return tr("デバイスなし"); }
    static QString Raised(const QString& file, const QString& program, int pid) {
        return tr("%1 はすでに %2 (pid %3) が使っています: そのウィンドウを前に出しました")
            .arg(file, program)
            .arg(pid);
    }
    static QString WithoutWindow(const QString& file, const QString& program, int pid) {
        return tr("%1 はすでに %2 (pid %3) が使っていて、それにはウィンドウがありません。"
                  "一つの設定ファイルで動くのは一つだけです")
            .arg(file, program)
            .arg(pid);
    }
    static QString Runs(const QString& file, const QString& program, int pid) {
        return tr("%1 はすでに %2 (pid %3) が使っています。一つの設定ファイルで動くのは一つ"
                  "だけです")
            .arg(file, program)
            .arg(pid);
    }
    static QString Unchecked(const QString& reason) {
        return tr("同じ設定ファイルでほかの qevw が動いているかを確かめられません (%1): "
                  "確かめずに続けます")
            .arg(reason);
    }
    static QString PortServedEnd() {
        return tr("qevw は終わります。そのプログラムが終わるのを待ってポートを使うには --wait "
                  "をつけて起動してください");
    }
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::string NotLentText(const std::string& notLent, const std::string& settingsDir,
                        const std::string& drives) {
    return TServiceTexts::NotLent(Q(notLent), Q(settingsDir), Q(drives)).toStdString();
}

std::string LentText(const std::array<std::string, 3>& directories) {
    return TServiceTexts::Lent(Q(directories[0]), Q(directories[1]), Q(directories[2]))
        .toStdString();
}

std::string MissingDriveText(int drive, const std::string& directory, const std::string& lent) {
    return TServiceTexts::Missing(QString(QChar(static_cast<char16_t>('A' + drive))), Q(directory),
                                  Q(lent))
        .toStdString();
}

std::string PortOpenedText(const std::string& port) {
    return TServiceTexts::Opened(Q(port)).toStdString();
}

std::string PortReopenedText(const std::string& port) {
    return TServiceTexts::Reopened(Q(port)).toStdString();
}

std::string ConfinedText(const std::string& path) {
    return TServiceTexts::Confined(Q(path)).toStdString();
}

std::string KeptEditsText(const std::string& keys) {
    return TServiceTexts::Kept(Q(keys)).toStdString();
}

std::string NoDeviceText() {
    return TServiceTexts::NoDevice().toStdString();
}

std::string InstanceRaisedText(const std::string& file, const std::string& program, int pid) {
    return TServiceTexts::Raised(Q(file), Q(program), pid).toStdString();
}

std::string InstanceWithoutWindowText(const std::string& file, const std::string& program,
                                      int pid) {
    return TServiceTexts::WithoutWindow(Q(file), Q(program), pid).toStdString();
}

std::string InstanceRunsText(const std::string& file, const std::string& program, int pid) {
    return TServiceTexts::Runs(Q(file), Q(program), pid).toStdString();
}

std::string InstanceUncheckedText(const std::string& reason) {
    return TServiceTexts::Unchecked(Q(reason)).toStdString();
}

std::string PortServedEndText() {
    return TServiceTexts::PortServedEnd().toStdString();
}
