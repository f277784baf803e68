// The file service's owner with the recorder's tap on its line. What the service did the
// recorder hears as the service's observer (TFileService::AddObserver).
#pragma once

#include "monitor/LineRecorder.h"
#include "protocol/FileService.h"

namespace monitor {

class TRecordingOwner : public protocol::TFileServiceOwner {
public:
    TRecordingOwner(protocol::TFileServiceOwner& inner, monitor::TLineRecorder& recorder)
        : FInner(inner), FLine(inner.Line(), recorder) {}

    protocol::TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return FInner.FileTable(); }
    void SetLineStatus(protocol::TLineStatus status) override { FInner.SetLineStatus(status); }
    void SetCommandStatus(protocol::TCommandStatus status) override {
        FInner.SetCommandStatus(status);
    }
    void SetDirectoryText(int drive, const char* text) override {
        FInner.SetDirectoryText(drive, text);
    }

private:
    protocol::TFileServiceOwner& FInner;
    TRecordingLine FLine;
};

} // namespace monitor
