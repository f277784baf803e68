// The window's status panels as a listener of the file service: panel 1 what the line is
// doing and an unknown frame, panel 3 the command and how it failed, and each drive's
// directory. The panels are told what happens, as data; the window puts it into words.
#pragma once

#include "protocol/FileServiceObserver.h"

#include <cstdint>

namespace protocol {

// Panel 1: the line.
enum class TLineStatus : std::uint8_t {
    Idle,         // between line calls
    Receiving,    // a read is under way
    Sending,      // a write is under way
    UnknownFrame, // a code that names no command came
    OutOfMemory,  // a drive has no room for its listing (the owner tells it at start-up)
};

// Panel 3: the command, or what the owner does with its settings file.
enum class TCommandState : std::uint8_t {
    Idle,            // nothing to tell
    Running,         // the command Code names runs
    Failed,          // its handler failed: the error reply went out
    TimedOut,        // the pocket computer stopped sending
    ReadingSettings, // the owner reads its settings file
    WritingSettings, // the owner writes it
};

struct TCommandStatus {
    TCommandState State = TCommandState::Idle;
    std::uint8_t Code = 0; // Running: the command's code (CommandTable.h)
    friend constexpr bool operator==(TCommandStatus, TCommandStatus) = default;
};

// Where the panels' states go (the window, or a test that keeps them).
class TStatusSink {
public:
    virtual ~TStatusSink() = default;
    // Called on the watcher thread, twice per line call and a few times per command. They
    // must not block: they hand the state over (the window shows the latest state of each
    // panel) and return, also while the window thread itself waits for the watcher to end.
    virtual void SetLineStatus(TLineStatus status) = 0;
    virtual void SetCommandStatus(TCommandStatus status) = 0;
    virtual void SetDirectoryText(int drive, const char* text) = 0;
};

class TStatusPanels final : public TFileServiceObserver {
public:
    explicit TStatusPanels(TStatusSink& sink) : FSink(sink) {}

    void LineActivity(TLineActivity activity) override {
        FSink.SetLineStatus(activity == TLineActivity::Receiving ? TLineStatus::Receiving
                            : activity == TLineActivity::Sending ? TLineStatus::Sending
                                                                 : TLineStatus::Idle);
    }
    void CommandBegan(const TCommandStart& start) override {
        if (start.Command->OnPanel)
            FSink.SetCommandStatus({TCommandState::Running, start.Command->Code});
    }
    void DirectoryChanged(int drive, const char* path) override {
        FSink.SetDirectoryText(drive, path);
    }
    void CommandEnded(TCommandEnd end, std::uint8_t /*errorByte*/) override {
        if (end == TCommandEnd::ErrorReply)
            FSink.SetCommandStatus({TCommandState::Failed});
        else if (end == TCommandEnd::TimeOut)
            FSink.SetCommandStatus({TCommandState::TimedOut});
        else if (end == TCommandEnd::UnknownFrame)
            FSink.SetLineStatus(TLineStatus::UnknownFrame);
    }

private:
    TStatusSink& FSink;
};

} // namespace protocol
