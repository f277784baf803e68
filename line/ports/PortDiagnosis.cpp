/*
 * Scans a proc tree for processes, by open descriptor or by command name, and words the advice
 * shown to the user in Japanese. Scanning and wording are kept apart: the advice functions take
 * the holders and flags as arguments, so a caller runs the scans first and passes the results on.
 * A directory or link that cannot be read counts as nothing found, and advice that does not apply
 * is an empty string.
 */
#include "line/ports/PortDiagnosis.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace line {

namespace fs = std::filesystem;

namespace {

bool IsPid(const std::string& name) {
    if (name.empty())
        return false;
    // The cast is needed: isdigit is undefined for a negative char, which a non-ASCII name yields
    // where char is signed.
    for (char c : name)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// An unreadable comm gives an empty name. Linux cuts comm to 15 characters, so a longer name
// passed to ProcessRuns would not match.
std::string CommandName(const fs::path& process) {
    std::ifstream in(process / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string Resolved(const std::string& path) {
    std::error_code error;
    const auto real = fs::canonical(path, error);
    return error ? path : real.string();
}

} // namespace

bool BrlttyClaims(const TSerialPortInfo& info) {
    return info.VendorId == "1a86" || info.VendorId == "10c4";
}

std::vector<TPortHolder> FindHolders(const std::string& devicePath, const std::string& procRoot) {
    std::vector<TPortHolder> holders;
    const std::string wanted = Resolved(devicePath);
    std::error_code error;
    for (const auto& process : fs::directory_iterator(procRoot, error)) {
        if (!IsPid(process.path().filename().string()))
            continue;
        std::error_code denied; // another user's process: not ours to see
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", denied)) {
            std::error_code ignored;
            const auto target = fs::read_symlink(fd.path(), ignored);
            // The link shows the node that was opened, /dev/ttyUSB0 even for an open through
            // /dev/serial/by-id, hence the comparison with the resolved path.
            if (!ignored && (target == wanted || target == devicePath)) {
                holders.push_back(
                    {std::stoi(process.path().filename().string()), CommandName(process.path())});
                // One entry per process, however many descriptors it has on the device.
                break;
            }
        }
    }
    return holders;
}

bool ProcessRuns(const std::string& name, const std::string& procRoot) {
    std::error_code error;
    for (const auto& process : fs::directory_iterator(procRoot, error))
        if (IsPid(process.path().filename().string()) && CommandName(process.path()) == name)
            return true;
    return false;
}

// Without USB ids the rule matches every ttyACM node, not just this adapter. The single quotes
// carry the rule's double quotes through the shell intact.
std::string ModemManagerRule(const TSerialPortInfo* info) {
    const std::string match = info != nullptr && !info->VendorId.empty()
                                  ? "ATTRS{idVendor}==\"" + info->VendorId +
                                        "\", ATTRS{idProduct}==\"" + info->ProductId + "\", "
                                  : "KERNEL==\"ttyACM*\", ";
    return "echo '" + match +
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/99-qevw.rules";
}

// modemManagerRuns counts only when no holder was found and the node is a ttyACM; the wording is
// then a "maybe". Holders ModemManager and minicom (pid 812) give both sentences, the second
// listing only "minicom (pid 812)".
std::string BusyAdvice(const std::string& device, const std::vector<TPortHolder>& holders,
                       bool modemManagerRuns, const TSerialPortInfo* info) {
    bool modemManager = false;
    std::string others;
    for (const TPortHolder& holder : holders) {
        if (holder.Name == "ModemManager") {
            modemManager = true;
            continue;
        }
        if (!others.empty())
            others += ", ";
        others += holder.Name + " (pid " + std::to_string(holder.Pid) + ")";
    }
    const bool acm = Resolved(device).find("ttyACM") != std::string::npos;
    std::string advice;
    if (modemManager || (holders.empty() && acm && modemManagerRuns)) {
        advice = std::string("ModemManager（パッケージ modemmanager）が ") + device +
                 (modemManager ? " をモデムとして調べています。"
                               : " をモデムとして調べているかもしれません。") +
                 "この装置を除外するには: " + ModemManagerRule(info) +
                 "（モデムを使わないなら sudo apt remove modemmanager）";
    }
    if (!others.empty()) {
        if (!advice.empty())
            advice += " ";
        advice += device + " は別のプログラムが使っています: " + others;
    }
    return advice;
}

std::string VanishedAdvice(const TSerialPortInfo& lastSeen, bool brlttyPresent) {
    if (!brlttyPresent || !BrlttyClaims(lastSeen))
        return {};
    return "brltty（パッケージ brltty）が " +
           (lastSeen.Path.empty() ? std::string("この装置") : lastSeen.Path) +
           " を点字ディスプレイとみなして取り上げました。点字ディスプレイを使わないなら: "
           "sudo apt remove brltty";
}

bool BrlttyPresent(const std::string& root, const std::string& procRoot) {
    std::error_code error;
    // The names are relative because operator/ with an absolute right side would drop root.
    for (const char* file : {"usr/bin/brltty", "bin/brltty", "usr/lib/udev/rules.d/85-brltty.rules",
                             "lib/udev/rules.d/85-brltty.rules"})
        if (fs::exists(fs::path(root) / file, error))
            return true;
    return ProcessRuns("brltty", procRoot);
}

} // namespace line
