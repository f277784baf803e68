// The file service's owner with the recorder's tap on its line. What the service did the
// recorder hears as the service's observer (TFileService::AddObserver).
#pragma once

#include "monitor/LineRecorder.h"
#include "protocol/FileService.h"

namespace qevw {

class TRecordingOwner : public TFileServiceOwner {
public:
    TRecordingOwner(TFileServiceOwner& inner, TLineRecorder& recorder)
        : FInner(inner), FLine(inner.Line(), recorder) {}

    TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return FInner.FileTable(); }
    void SetLineStatus(TLineStatus status) override { FInner.SetLineStatus(status); }
    void SetCommandStatus(TCommandStatus status) override { FInner.SetCommandStatus(status); }
    void SetDirectoryText(int drive, const char* text) override {
        FInner.SetDirectoryText(drive, text);
    }

private:
    TFileServiceOwner& FInner;
    TRecordingLine FLine;
};

} // namespace qevw
