// One program per settings file: the first to start on a file holds a lock and a local
// socket in the user's runtime directory, named after the file's identity; a later one asks
// it to bring its window to the front, or learns who it is. Plain POSIX: the program's loop
// watches the listening descriptor and calls Answer when it is readable.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The settings file as the directory that holds it (after the file's symbolic links) and
// its name there. Not the file's own inode: every save replaces the file, the directory
// stays; and not the path's text, which a symbolic link or "dir/../dir" changes.
struct TSettingsIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Name;
};
// A file whose links lead nowhere is known by its own name. Nothing, with errno set, when
// not even the directory of that name can be reached.
std::optional<TSettingsIdentity> IdentifySettings(const std::string& file);

// Who holds a settings file, as the holder wrote it beside its socket.
struct TInstanceRecord {
    int Pid = 0;
    std::string Program;      // "qevw" or "qevwd"
    std::string SettingsFile; // as the holder names it
};

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock(); // a holder removes its socket and lock file
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // The per-user directory of the sockets: $XDG_RUNTIME_DIR/qevw, or without that variable
    // /tmp/qevw-UID. Made with mode 0700 when missing; held only when it is a directory (not
    // a link) of this user that nobody else may enter. False, with error set, otherwise.
    bool OpenDirectory(const char* xdgRuntimeDir, std::string& error);
    const std::string& DirectoryPath() const { return FPath; }
    // Who runs, as the records of the directory say: those whose holder still holds its
    // lock (this program too, once it holds one).
    std::vector<TInstanceRecord> Running() const;
    // How many of them are others: every one but the holder of this lock.
    int Others() const;

    enum class TTake { Taken, Held, Failed };
    // Held: another live program holds the file (Holder() says who). A lock left by a
    // program that died is taken over, with its socket. Failed: error says why.
    TTake TryTake(const TSettingsIdentity& identity, const TInstanceRecord& self,
                  std::string& error);

    // For a holder: the socket the loop watches for reading; -1 when not held.
    int ListenFd() const { return FListen; }
    // For a holder: answers every request waiting; raise brings the window to the front and
    // says whether there is one. Never waits longer than a moment for a request's byte.
    void Answer(const std::function<bool()>& raise);

    // For the one that found it held.
    const TInstanceRecord& Holder() const { return FHolder; }
    enum class TRaise { Raised, NoWindow, NoAnswer };
    TRaise AskRaise(std::chrono::milliseconds within);

private:
    // The live records, each with its lock file's name.
    std::vector<std::pair<std::string, TInstanceRecord>> Live() const;

    int FDir = -1;
    std::string FPath;
    std::string FName; // the identity's stem: "<name>.lock", "<name>.sock"
    int FLock = -1;
    int FListen = -1;
    TInstanceRecord FHolder;
};
