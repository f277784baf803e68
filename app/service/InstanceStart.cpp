/*
 * Decides at start-up whether a program goes on with a settings file, and picks the qevw programs
 * out of a port's holders. A claim has a fixed order: identify the file, open the directory, try
 * the lock, and only once it is found held read Holder() and ask for the window. When the check
 * itself fails, that is told on standard error and the program runs on.
 */
#include "app/service/InstanceStart.h"

#include "app/service/ServiceTexts.h"
#include "line/ports/PortDiagnosis.h"
#include "vcl/Forms.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A program with a window answers from its loop; one busy starting up may take a while.
constexpr auto RaiseAnswerTime = 5s;

void Tell(const std::string& text) {
    std::fprintf(stderr, "%s\n", vcl::OneLine(text).c_str());
    std::fflush(stderr);
}

} // namespace

std::optional<int> ClaimSettingsFile(TInstanceLock& lock, const char* program, bool window,
                                     const std::string& settingsFile) {
    std::error_code ec;
    // If the current directory cannot be read, current_path gives an empty path and the name is
    // the relative QevW.Ini.
    const std::string file = !settingsFile.empty()
                                 ? settingsFile
                                 : (std::filesystem::current_path(ec) / "QevW.Ini").string();
    std::string error;
    const std::optional<TSettingsIdentity> identity = IdentifySettings(file);
    if (!identity) {
        Tell(InstanceUncheckedText(file + ": " + std::strerror(errno)));
        return std::nullopt;
    }
    if (!lock.OpenDirectory(std::getenv("XDG_RUNTIME_DIR"), error)) {
        Tell(InstanceUncheckedText(error));
        return std::nullopt;
    }
    switch (lock.TryTake(*identity, {static_cast<int>(::getpid()), program, file}, error)) {
    case TInstanceLock::TTake::Taken:
        return std::nullopt;
    case TInstanceLock::TTake::Failed:
        Tell(InstanceUncheckedText(error));
        return std::nullopt;
    case TInstanceLock::TTake::Held:
        break;
    }
    const TInstanceRecord& holder = lock.Holder();
    if (!window) {
        Tell(InstanceRunsText(holder.SettingsFile, holder.Program, holder.Pid));
        return 1;
    }
    switch (lock.AskRaise(RaiseAnswerTime)) {
    case TInstanceLock::TRaise::Raised:
        Tell(InstanceRaisedText(holder.SettingsFile, holder.Program, holder.Pid));
        return 0;
    case TInstanceLock::TRaise::NoWindow:
        Tell(InstanceWithoutWindowText(holder.SettingsFile, holder.Program, holder.Pid));
        return 1;
    case TInstanceLock::TRaise::NoAnswer:
        break;
    }
    // The holder's lock stands even when it gives no answer, so this program still ends with 1.
    Tell(InstanceRunsText(holder.SettingsFile, holder.Program, holder.Pid));
    return 1;
}

std::vector<TInstanceRecord> QevwAmong(const std::vector<line::TPortHolder>& holders) {
    std::vector<TInstanceRecord> running;
    // It never calls TryTake, so its destructor only closes the directory and removes no running
    // program's files.
    TInstanceLock directory;
    std::string error;
    if (directory.OpenDirectory(std::getenv("XDG_RUNTIME_DIR"), error))
        running = directory.Running();
    std::vector<TInstanceRecord> found;
    for (const line::TPortHolder& holder : holders) {
        bool known = false;
        for (const TInstanceRecord& record : running)
            if (record.Pid == holder.Pid) {
                found.push_back(record);
                known = true;
                break;
            }
        // Without a record the command name decides: pid 812 named qevwd gives {812, "qevwd", ""},
        // also when the directory could not be opened.
        if (!known && (holder.Name == "qevw" || holder.Name == "qevwd"))
            found.push_back({holder.Pid, holder.Name, {}});
    }
    return found;
}
