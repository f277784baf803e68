/*
 * Turns the command line and the environment into the settings directory, the settings file's name
 * and the drives' default directory, and makes the settings directory the current one.
 * EnterStartDirectory picks one case, --settings before --user before -C, creates what that case
 * needs through Make, and only then changes directory. The result is built from the current
 * directory read back afterwards, so it is absolute even for a relative -C.
 */
#include "app/service/StartDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The second test catches a path that exists as something else without create_directories
// reporting an error; ec is then clear and the fixed reason is used.
bool Make(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = "cannot make the directory " + dir.string() + ": " +
                (ec ? ec.message() : std::string("not a directory"));
        return false;
    }
    return true;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// STATE_DIRECTORY lists the unit's state directories, separated by colons; a relative one
// is none systemd gave.
std::string StateDirectory() {
    const std::string list = Env("STATE_DIRECTORY");
    const std::string first = list.substr(0, list.find(':'));
    return !first.empty() && first[0] == '/' ? first : "";
}

// The home directory or /, holding no settings file: lent by surprise, every dotfile with it.
bool LendsBySurprise(const std::string& home) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    // exists follows links, so is_symlink is asked too: a QevW.Ini link whose target is missing
    // still counts as a settings file.
    if (ec || fs::exists(here / "QevW.Ini", ec) || fs::is_symlink(here / "QevW.Ini", ec))
        return false;
    // equivalent compares the directories themselves, not their spelling, so a home reached
    // through a symbolic link is recognised.
    return fs::equivalent(here, "/", ec) || (!home.empty() && fs::equivalent(here, home, ec));
}

} // namespace

std::optional<TStartDirectory> EnterStartDirectory(const TCommandLine& line, std::string& error) {
    fs::path settings, drives, file;
    std::string notLent;
    if (!line.User && line.SettingsDir.empty() && line.SettingsFile.empty() &&
        LendsBySurprise(Env("HOME"))) {
        std::error_code ec;
        notLent = fs::current_path(ec).string();
    }
    if (!line.SettingsFile.empty()) {
        std::error_code ec;
        // Made absolute while the start directory is still current, since the chdir below would
        // change what a relative name means. From /srv, conf/my.ini becomes /srv/conf/my.ini.
        file = fs::absolute(line.SettingsFile, ec).lexically_normal();
        if (ec) {
            error = "no current directory for " + line.SettingsFile + ": " + ec.message();
            return std::nullopt;
        }
        if (!file.has_filename() || fs::is_directory(file, ec)) {
            error = "--settings names a directory, not a file: " + line.SettingsFile;
            return std::nullopt;
        }
        settings = file.parent_path();
        drives = StateDirectory();
        // Normalised so that a spelling such as /var/.. is seen as the root by the next test,
        // which comes before Make so that a refusal creates nothing.
        drives = drives.empty() ? settings : drives.lexically_normal();
        if (drives == drives.root_path()) {
            error = "the drives would default to " + drives.string() +
                    ": give --settings a file in a directory of its own";
            return std::nullopt;
        }
        if (!Make(settings, error) || !Make(drives, error))
            return std::nullopt;
    } else if (line.User || !notLent.empty()) {
        const std::string home = Env("HOME");
        if (home.empty()) {
            error = "--user needs HOME"; // only --user itself gets here without one
            return std::nullopt;
        }
        const std::string config = Env("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
        settings =
            (!config.empty() && config[0] == '/' ? fs::path(config) : fs::path(home) / ".config") /
            "qevw";
        drives = fs::path(home) / "qevw";
        if (!Make(settings, error) || !Make(drives, error))
            return std::nullopt;
    } else if (!line.SettingsDir.empty()) {
        settings = line.SettingsDir;
        if (!Make(settings, error))
            return std::nullopt;
    }
    // settings is empty on a plain start, which stays where it is.
    if (!settings.empty() && ::chdir(settings.c_str()) != 0) {
        error = "cannot enter " + settings.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) {
        error = "no current directory: " + ec.message();
        return std::nullopt;
    }
    TStartDirectory result;
    result.SettingsDir = here.string();
    result.SettingsFile = (here / (file.empty() ? fs::path("QevW.Ini") : file.filename())).string();
    // drives is still empty for -C and for a plain start, so both lend the directory now current.
    result.DriveDefault = drives.empty() ? here.string() : drives.string();
    result.NotLent = notLent;
    return result;
}
