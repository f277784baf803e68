// The window's status panels as a listener of the file service: panel 1 the line activity
// and an unknown frame, panel 3 the command and how it failed, and each drive's directory.
#pragma once

#include "protocol/FileServiceObserver.h"

namespace qevw {

// Where the texts go (the window, or a test that keeps them).
class TStatusSink {
public:
    virtual ~TStatusSink() = default;
    // Called on the watcher thread, twice per line call and a few times per command. They
    // must not block: they hand the text over (the window shows the latest text of each
    // panel) and return, also while the window thread itself waits for the watcher to end.
    // The texts are literals that stay.
    virtual void SetStatusText(int panel, const char* text) = 0; // panels 1 and 3
    virtual void SetDirectoryText(int drive, const char* text) = 0;
};

class TStatusPanels final : public TFileServiceObserver {
public:
    explicit TStatusPanels(TStatusSink& sink) : FSink(sink) {}

    void LineActivity(TLineActivity activity) override {
        FSink.SetStatusText(1, activity == TLineActivity::Receiving ? "sr"
                               : activity == TLineActivity::Sending ? "sw"
                                                                    : "  ");
    }
    void CommandBegan(const TCommandStart& start) override {
        if (start.Command->Status != nullptr)
            FSink.SetStatusText(3, start.Command->Status);
    }
    void DirectoryChanged(int drive, const char* path) override {
        FSink.SetDirectoryText(drive, path);
    }
    void CommandEnded(TCommandEnd end, std::uint8_t /*errorByte*/) override {
        if (end == TCommandEnd::ErrorReply)
            FSink.SetStatusText(3, "Command Error!");
        else if (end == TCommandEnd::TimeOut)
            FSink.SetStatusText(3, "Time Out");
        else if (end == TCommandEnd::UnknownFrame)
            FSink.SetStatusText(1, "UnKnown Command");
    }

private:
    TStatusSink& FSink;
};

} // namespace qevw
