/*
 * Builds the messages about the service's start, its port and other instances, and returns them as
 * strings; nothing is printed here. Each function hands a Japanese wording to translate under the
 * one context TServiceTexts, and where there are arguments Fill puts them into the translated
 * text. The functions share no state of their own, but the language has to be chosen before the
 * first call.
 */
#include "app/service/ServiceTexts.h"

#include "app/service/Texts.h"

// %1 stands three times in this text, so the directory also appears in both ways offered to lend
// it after all: for /home/u they read -C /home/u and /home/u/QevW.Ini.
std::string NotLentText(const std::string& notLent, const std::string& settingsDir,
                        const std::string& drives) {
    return Fill(
        translate("TServiceTexts",
                  "%1 はホームディレクトリか / で QevW.Ini がないので貸し出しません: --user "
                  "と同じく設定は %2、ドライブは %3 です (貸し出すには -C %1 か %1/QevW.Ini)"),
        {notLent, settingsDir, drives});
}

std::string LentText(const std::array<std::string, 3>& directories) {
    return Fill(translate("TServiceTexts", "貸し出すディレクトリ: A: %1  B: %2  C: %3"),
                {directories[0], directories[1], directories[2]});
}

// drive counts from 0 and is not checked here: 1 gives the letter B, which names both the drive B:
// and the key Dir-B.
std::string MissingDriveText(int drive, const std::string& directory, const std::string& lent) {
    return Fill(
        translate("TServiceTexts",
                  "ドライブ %1: のディレクトリ %2 がありません (代わりに %3 を貸し出します): "
                  "作るか、ウィンドウか QevW.Ini の Dir-%1 で別のディレクトリを選んでください"),
        {std::string(1, static_cast<char>('A' + drive)), directory, lent});
}

std::string PortOpenedText(const std::string& port) {
    return Fill(translate("TServiceTexts", "%1 を開きました"), {port});
}

std::string PortReopenedText(const std::string& port) {
    return Fill(translate("TServiceTexts", "%1 を開き直しました"), {port});
}

std::string ConfinedText(const std::string& path) {
    return Fill(
        translate("TServiceTexts",
                  "%1 はネットワークの回線なので、ドライブはそれぞれのツリーの中に留まります"),
        {path});
}

std::string KeptEditsText(const std::string& file, const std::string& keys) {
    return Fill(
        translate("TServiceTexts", "%1: 実行中にファイルで編集された設定をそのまま残しました: %2"),
        {file, keys});
}

// The one second is part of the wording, not an argument, so it must change together with the
// interval of the retries.
std::string RetryingStatusText(const std::string& status) {
    return Fill(translate("TServiceTexts", "%1 / 1 秒ごとに開き直します"), {status});
}

std::string NoDeviceText() {
    return translate("TServiceTexts", "デバイスなし");
}

std::string InstanceRaisedText(const std::string& file, const std::string& program, int pid) {
    return Fill(translate("TServiceTexts",
                          "%1 はすでに %2 (pid %3) が使っています: そのウィンドウを前に出しました"),
                {file, program, pid});
}

std::string InstanceWithoutWindowText(const std::string& file, const std::string& program,
                                      int pid) {
    return Fill(translate("TServiceTexts",
                          "%1 はすでに %2 (pid %3) が使っていて、それにはウィンドウがありません。"
                          "一つの設定ファイルで動くのは一つだけです"),
                {file, program, pid});
}

std::string InstanceRunsText(const std::string& file, const std::string& program, int pid) {
    return Fill(translate("TServiceTexts",
                          "%1 はすでに %2 (pid %3) が使っています。一つの設定ファイルで動くのは一つ"
                          "だけです"),
                {file, program, pid});
}

// The wording says that the start goes on unchecked, so it fits only a caller that does continue.
std::string InstanceUncheckedText(const std::string& reason) {
    return Fill(translate("TServiceTexts",
                          "同じ設定ファイルでほかの qevw が動いているかを確かめられません (%1): "
                          "確かめずに続けます"),
                {reason});
}

std::string PortServedEndText() {
    return translate("TServiceTexts",
                     "qevw は終わります。そのプログラムが終わるのを待ってポートを使うには --wait "
                     "をつけて起動してください");
}
