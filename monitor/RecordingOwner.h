// The file service's owner with a recorder in between: the service's line becomes a
// recording line, and the error reply is noted when the service shows its error text. The
// dispatcher itself stays as it is.
#pragma once

#include "monitor/LineRecorder.h"
#include "protocol/FileService.h"

#include <cstring>

namespace qevw {

class TRecordingOwner : public TFileServiceOwner {
public:
    TRecordingOwner(TFileServiceOwner& inner, TLineRecorder& recorder)
        : FInner(inner), FRecorder(recorder), FLine(inner.Line(), recorder) {}

    TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return FInner.FileTable(); }
    void SetStatusText(int panel, const char* text) override {
        // Panel 3 shows this text exactly when a handler failed, just before the 0xFF.
        if (panel == 3 && std::strcmp(text, "Command Error!") == 0)
            FRecorder.NoteErrorReply();
        FInner.SetStatusText(panel, text);
    }
    void SetDirectoryText(int drive, const char* text) override {
        FInner.SetDirectoryText(drive, text);
    }
    void RefusedReadOnly(int drive) override {
        FRecorder.NoteReadOnly();
        FInner.RefusedReadOnly(drive);
    }

private:
    TFileServiceOwner& FInner;
    TLineRecorder& FRecorder;
    TRecordingLine FLine;
};

} // namespace qevw
