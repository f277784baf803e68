/*
 * Ties the serial line to its recorder and monitor window, and explains why a device could not be
 * opened or was lost. The constructor hooks callbacks into the port and the form; from then on the
 * form asks for line and drive texts, and the port asks for advice. Device sightings gathered by
 * TakeDevices are what Advice later judges by. The sightings and the alias text each have their
 * own lock, and neither is held while slower work or outside calls run.
 */
#include "app/LineMonitor.h"

#include "drives/DriveContext.h"
#include "platform/IniFiles.h"
#include "platform/ProfileFile.h"
#include "platform/ports/PortDiagnosis.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>

namespace {
// A device that is gone this soon after it came was taken, not unplugged.
constexpr std::chrono::seconds VanishWindow{15};
} // namespace

TLineMonitor::TLineMonitor(qevw::TFileServiceOwner& owner, TComm& comm, qevw::TDriveAccess& access,
                           const TDriveSet& drives, TPortListFactory makePorts)
    : FComm(comm), FAccess(access), FDrives(drives), FRecording(owner, FRecorder),
      FForm(std::make_unique<TMonitorForm>(FRecorder)), FPorts(makePorts()),
      FDialogPorts(makePorts()) {
    FForm->SetLineInfo([this] { return LineInfo(); });
    FForm->SetDriveInfo([this] { return DriveInfo(); });
    FComm.SetOnCommLost([this](vcl::TObject*) { FRecorder.NoteDeviceLost(); });
    FComm.SetAdvice([this](const std::string& path, int error) { return Advice(path, error); });
    // A negative descriptor means the port list cannot signal changes; the devices known are then
    // those of the one listing below.
    if (FPorts->ChangeFd() >= 0) {
        FNotifier = new QSocketNotifier(FPorts->ChangeFd(), QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            if (FPorts->TakeChanges())
                TakeDevices();
        });
    }
    TakeDevices();
}

TLineMonitor::~TLineMonitor() {
    // The component outlives this object: it must not call back into it.
    FComm.SetOnCommLost(nullptr);
    FComm.SetAdvice(nullptr);
}

// Done is reached only when the service returns normally; an exception destroys the mark without
// it.
void TLineMonitor::Serve(qevw::TFileService& service, vcl::TObject* sender, int size) {
    qevw::TCommandMark mark(FRecorder);
    service.CommCommReceive(sender, size);
    mark.Done();
}

void TLineMonitor::LoadSettings(const platform::TIniFile& ini, const std::string& traceFile,
                                bool headless) {
    const std::string trace =
        traceFile.empty() ? ini.ReadString("Monitor", "TraceFile", "") : traceFile;
    const std::int32_t limitKiB = ini.ReadInteger("Monitor", "TraceLimit", 4096);
    // Widened before multiplying, since 4194304 KiB would already overflow 32 bits. The default
    // 4096 gives 4194304 bytes; zero or a negative number selects DefaultLimit.
    const std::uint64_t limit =
        limitKiB > 0 ? static_cast<std::uint64_t>(limitKiB) * 1024 : qevw::TTraceFile::DefaultLimit;
    // Without the key a trace file given some other way (a command line) stays.
    if (!trace.empty())
        FTraceName = trace;
    if (!trace.empty() && !FRecorder.SetTraceFile(trace, limit))
        std::fprintf(stderr, "[Monitor] TraceFile: %s\n", FRecorder.TraceError().c_str());
    FOpenAtStart = ini.ReadInteger("Monitor", "Open", 0) != 0;
    // Presence is kept apart from the value, so that SaveSettings keeps updating a key that is
    // there, even one that says 0.
    FOpenInFile = ini.Value("Monitor", "Open").has_value();
    // Without a window the wish to have it open is remembered, so a headless run saves Open=1
    // again instead of clearing it.
    FOpenHeadless = FOpenAtStart && headless;
    if (FOpenAtStart && !headless)
        ShowMonitor();
}

void TLineMonitor::SaveSettings(std::vector<platform::TProfileEntry>& entries) const {
    // A user who never opened the monitor finds the settings file as it always was.
    const bool open = FForm->isVisible() || FOpenHeadless;
    if (open || FOpenInFile)
        entries.push_back({"Monitor", "Open", open ? "1" : "0"});
}

void TLineMonitor::ShowMonitor() {
    FForm->show();
    FForm->raise();
    FForm->activateWindow();
}

std::string TLineMonitor::LineInfo() const {
    if (FComm.Handle() < 0)
        return QString::fromUtf8("ポートは閉じています").toStdString();
    std::string text = FComm.DevicePath() + ", " + std::to_string(FComm.BaudRate()) + " bit/s";
    if (FComm.DeviceLost())
        text += QString::fromUtf8(" (装置がありません)").toStdString();
    if (const std::string latency = FComm.LineLatency(); !latency.empty())
        text += "; " + latency;
    return text;
}

// Returns the latest finished text at once and asks for a new one at most once a second. The
// refresh may run later, when a command has released the drives, so the result can be a call or
// more behind; FAliasAsked keeps a second request from queueing meanwhile.
std::string TLineMonitor::DriveInfo() {
    const auto now = std::chrono::steady_clock::now();
    if (now - FAliasTime >= std::chrono::seconds(1) && !FAliasAsked.exchange(true)) {
        FAliasTime = now;
        // FAliasLock must not be held here: the change may run inside this call, and it takes that
        // lock itself.
        FAccess.ChangeDrives(qevw::TDriveAccess::AllDrives, [this] {
            constexpr std::size_t shown = 20; // per drive; the rest is counted
            std::string text;
            for (int d = 0; d < DriveCount; ++d) {
                const auto aliases = GetAliasTable(FDrives[d]);
                if (aliases.empty())
                    continue;
                // With 25 aliases on drive 1 the line starts with B: and the count 25, lists 20
                // pairs and ends with the remaining 5.
                text += (text.empty() ? "" : "\n") + std::string(1, static_cast<char>('A' + d)) +
                        QString::fromUtf8(": 別名 %1 件: ").arg(aliases.size()).toStdString();
                for (std::size_t i = 0; i < aliases.size() && i < shown; ++i)
                    text +=
                        (i == 0 ? "" : ", ") + aliases[i].listedName + " = " + aliases[i].hostName;
                if (aliases.size() > shown)
                    text +=
                        QString::fromUtf8(" ほか %1 件").arg(aliases.size() - shown).toStdString();
            }
            std::lock_guard lock(FAliasLock);
            FAliasText = text;
            FAliasAsked = false;
        });
    }
    std::lock_guard lock(FAliasLock);
    return FAliasText;
}

// Entries are not removed when a device goes, so Advice can still describe it. A known name gets
// fresh Info but keeps its Appeared time, so another listing does not restart the VanishWindow.
void TLineMonitor::TakeDevices() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FSeenLock);
    // Stored under both names, so Advice finds the device by whichever one the port was opened
    // with.
    for (const platform::TSerialPortInfo& port : FPorts->Ports())
        for (const std::string& name : {port.Path, port.Device}) {
            auto it = FSeen.find(name);
            if (it == FSeen.end())
                FSeen.emplace(name, TSeen{port, now});
            else
                it->second.Info = port;
        }
}

std::string TLineMonitor::Advice(const std::string& path, int error) {
    if (error == EBUSY) {
        // Stays null for a path that was never listed. Otherwise it points at a local copy, so the
        // lock is free again before the search for holders and processes.
        const platform::TSerialPortInfo* info = nullptr;
        platform::TSerialPortInfo known;
        {
            std::lock_guard lock(FSeenLock);
            if (auto it = FSeen.find(path); it != FSeen.end()) {
                known = it->second.Info;
                info = &known;
            }
        }
        return platform::BusyAdvice(path, platform::FindHolders(path),
                                    platform::ProcessRuns("ModemManager"), info);
    }
    // Besides 0, only errors that mean the device is missing go on; EACCES, for instance, gets no
    // advice.
    if (error != 0 && error != ENOENT && error != ENODEV && error != ENXIO)
        return {};
    TSeen seen;
    {
        std::lock_guard lock(FSeenLock);
        auto it = FSeen.find(path);
        if (it == FSeen.end())
            return {};
        seen = it->second;
    }
    // A device first seen at 0 s and lost at 4 s gets the advice; one lost at 20 s is taken as
    // unplugged and gets none.
    if (std::chrono::steady_clock::now() - seen.Appeared > VanishWindow)
        return {};
    return platform::VanishedAdvice(seen.Info, platform::BrlttyPresent());
}
