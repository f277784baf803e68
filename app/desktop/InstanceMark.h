// The mark a running qevw leaves in the user's runtime directory, so that an instance can
// tell whether others run (their tray icons look alike). A mark is a file of its own held
// locked while the program runs: one that ends, however it ends, leaves an unlocked file,
// which counts for nothing and is removed by the next instance that looks.
#pragma once

#include <string>

class TInstanceMark {
public:
    // runtimeDir: $XDG_RUNTIME_DIR (empty: no mark, and no other instance is ever seen).
    explicit TInstanceMark(const std::string& runtimeDir);
    ~TInstanceMark();
    TInstanceMark(const TInstanceMark&) = delete;
    TInstanceMark& operator=(const TInstanceMark&) = delete;

    // The marks' directory ($XDG_RUNTIME_DIR/qevw), empty when there is none.
    const std::string& Directory() const { return FDirectory; }
    // How many other instances run now.
    int Others() const;

private:
    std::string FDirectory;
    std::string FName; // of this instance's mark in Directory()
    int FFd = -1;
};
