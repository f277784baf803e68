// The real file service over an in-memory line, with the recorder as the program puts it: a
// recording owner for the tap, and the recorder listening to the service.
#pragma once

#include "FakeClock.h"
#include "ProtocolFixture.h"
#include "monitor/CommandRow.h"
#include "monitor/LineRecorder.h"
#include "monitor/RecordingOwner.h"

namespace qevw::test {

class TMonitorTest : public ::testing::Test {
protected:
    TMonitorTest()
        : Owner(Line), Recorder(Clock), Recording(Owner, Recorder),
          Service(Recording, Access, Drives.Set) {
        Service.SetPause([](std::chrono::milliseconds) {});
        Service.AddObserver(Recorder);
        Recorder.SetWatching(true);
    }
    ~TMonitorTest() override {
        for (auto& slot : Owner.Table.Slot)
            if (slot.hostFile >= 0)
                ::close(slot.hostFile);
    }

    // Serves one command and gives what the host sent.
    TBytes Serve(const TBytes& request) {
        Line.Feed(request);
        Service.CommCommReceive(nullptr, static_cast<int>(request.size()));
        return Line.Take();
    }
    void Rescan() { RescanAllDrives(Drives.Set); }
    // The record of the command served last; earlier ones are passed over.
    monitor::TCommandRecord Last() {
        monitor::TCommandRecord record, last;
        bool any = false;
        while (Recorder.Take(record)) {
            last = record;
            any = true;
        }
        EXPECT_TRUE(any) << "no record";
        return last;
    }

    TDrives Drives;
    protocol::TMemoryLine Line;
    TTestOwner Owner;
    testsupport::TFakeClock Clock; // moves only when a test moves it
    monitor::TLineRecorder Recorder;
    monitor::TRecordingOwner Recording;
    protocol::TDriveAccess Access;
    protocol::TFileService Service;
};

} // namespace qevw::test
