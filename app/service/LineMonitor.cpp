/*
 * Gathers what is known about the line, its devices and the drives' aliases, and turns it into
 * texts for display and advice on failed opens. The recorder and the open-files list observe the
 * file service, while the port list feeds FSeen, from which Advice later explains a busy or
 * vanished device. The line error, the seen devices and the alias text each have a lock of their
 * own, held only for short copies or updates. The callbacks set on the component capture this
 * object, so the destructor takes them back.
 */
#include "app/service/LineMonitor.h"

#include "app/service/ErrorText.h"
#include "app/service/JournalLines.h"
#include "app/service/Texts.h"
#include "drives/DriveContext.h"
#include "drives/NameAliases.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/ports/PortDiagnosis.h"
#include "protocol/CommandTable.h"
#include "vcl/Forms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// A device that is gone this soon after it came was taken, not unplugged.
constexpr std::chrono::seconds VanishWindow{15};
} // namespace

TLineMonitor::TLineMonitor(protocol::TFileServiceOwner& owner, TComm& comm,
                           protocol::TDriveAccess& access, const TDriveSet& drives,
                           TEventLoop& loop, TPortListFactory makePorts)
    : FComm(comm), FAccess(access), FDrives(drives), FRecording(owner, FRecorder),
      FPorts(makePorts()), FDialogPorts(makePorts()) {
    FComm.SetOnCommLost([this](vcl::TObject*) { FRecorder.NoteDeviceLost(); });
    FComm.SetAdvice([this](const std::string& path, int error) { return Advice(path, error); });
    // A negative descriptor means there is nothing to watch; the first list, taken below, is then
    // all this constructor arranges for.
    if (FPorts->ChangeFd() >= 0)
        FPortsWatch = loop.WatchReadable(FPorts->ChangeFd(), [this] {
            if (FPorts->TakeChanges())
                TakeDevices();
        });
    // Devices already present count as having appeared now, since their real arrival is not known.
    TakeDevices();
}

TLineMonitor::~TLineMonitor() {
    // The component outlives this object: it must not call back into it.
    FComm.SetOnCommLost(nullptr);
    FComm.SetAdvice(nullptr);
}

void TLineMonitor::Listen(protocol::TFileService& service) {
    service.AddObserver(FRecorder);
    service.AddObserver(FOpenFiles);
}

void TLineMonitor::TakeSettings(const service::TMonitorSettings& settings,
                                const std::string& traceFile, bool headless) {
    FRecorder.SetCodepage(settings.Codepage);
    FOpenFiles.SetCodepage(settings.Codepage);
    const std::string trace = traceFile.empty() ? settings.TraceFile : traceFile;
    // The cast comes before the multiplication so that the product is formed in 64 bits: 4194304
    // KiB gives 4294967296 bytes, one more than 32 bits can hold.
    const std::uint64_t limit = static_cast<std::uint64_t>(settings.TraceLimitKiB) * 1024;
    // Without the key a trace file given some other way (a command line) stays.
    if (!trace.empty())
        FTraceName = trace;
    if (!trace.empty() && !FRecorder.SetTraceFile(trace, limit))
        WriteMessage(stderr, EPriority::Error,
                     vcl::OneLine(TraceFileErrorText(trace, FRecorder.TraceError())));
    // Without a window there is no view to ask, so this flag stands in for it in OpenNow.
    // CloseMonitor leaves it alone; the next TakeSettings sets it anew.
    FOpenHeadless = settings.Open && headless;
    if (settings.Open && !headless)
        ShowMonitor();
}

bool TLineMonitor::OpenNow() const {
    return (FView != nullptr && FView->Shown()) || FOpenHeadless;
}

void TLineMonitor::CloseMonitor() {
    if (FView != nullptr)
        FView->Close();
}

void TLineMonitor::ShowMonitor() {
    if (FView != nullptr)
        FView->Show();
}

// The noted error shows only while the port is closed or its device lost, so an old one stays
// hidden on a working line. An open line reads like "/dev/ttyUSB0, 9600 bit/s", with the latency
// after a semicolon when LatencyText has something to say.
std::string TLineMonitor::LineInfo() const {
    if (FComm.Handle() < 0) {
        std::lock_guard lock(FErrorLock);
        return translate("TLineMonitor", "ポートは閉じています") +
               (FLineError.empty() ? "" : "\n" + FLineError);
    }
    std::string text = FComm.DevicePath() + ", " + std::to_string(FComm.BaudRate()) + " bit/s";
    if (FComm.DeviceLost()) {
        text += translate("TLineMonitor", " (デバイスがありません)");
        std::lock_guard lock(FErrorLock);
        if (!FLineError.empty())
            text += "\n" + FLineError;
    }
    if (const auto latency = FComm.LineLatency()) {
        if (const std::string said = LatencyText(*latency); !said.empty())
            text += "; " + said;
    }
    return text;
}

// An empty text clears the error, as LineInfo leaves out an empty one.
void TLineMonitor::NoteLineError(const std::string& text) {
    std::lock_guard lock(FErrorLock);
    FLineError = text;
}

std::string TLineMonitor::LatencyText(const line::TLineLatency& latency) {
    const line::TLatencyState& timer = latency.Timer;
    // A device with no latency timer (a pty, a built-in port) that grants no low-latency mode
    // has nothing to tell about its latency.
    if (!latency.LowLatency && !timer.Present)
        return {};
    std::string text = latency.LowLatency
                           ? translate("TLineMonitor", "低遅延モード: 有効")
                           : translate("TLineMonitor", "低遅延モード: 認められませんでした");
    if (!timer.Present)
        return text;
    // The order of the cases matters: a negative value means the timer was not read and must not
    // reach the plain text at the end. A timer changed from 16 to 1 shows both numbers, one left
    // at 16 gets the udev hint, and one that was at 1 already is just stated.
    if (timer.Value < 0)
        text += Fill(translate("TLineMonitor", "; 遅延タイマ: 読めません (%1)"), {timer.Error});
    else if (timer.Changed)
        text +=
            Fill(translate("TLineMonitor", "; 遅延タイマ: %1 ms (元は %2 ms、終了時に戻します)"),
                 {timer.Value, timer.Original});
    else if (timer.Value > 1)
        text +=
            Fill(translate(
                     "TLineMonitor",
                     "; 遅延タイマ: %1 ms、書き換えられません: udev の規則で設定できます (README)"),
                 {timer.Value});
    else
        text += Fill(translate("TLineMonitor", "; 遅延タイマ: %1 ms"), {timer.Value});
    return text;
}

// The device comes last, so a tip that is too long loses the end of its name before the state or
// the last command.
std::string TLineMonitor::TrayTip(std::size_t capacity) const {
    const std::string path = FComm.DevicePath();
    // The address of a network line, a device without its common leading directories.
    std::string where = path;
    if (const std::size_t scheme = path.find("://"); scheme != std::string::npos)
        where = path.substr(scheme + 3);
    // The longer prefix must come first: "/dev/" matches by-id paths too and would leave
    // "serial/by-id/" in the tip. The break keeps it to one prefix.
    for (const char* common : {"/dev/serial/by-id/", "/dev/"})
        if (where.rfind(common, 0) == 0) {
            where = where.substr(std::strlen(common));
            break;
        }
    const std::string state = FComm.Handle() < 0   ? translate("TLineMonitor", "閉じています")
                              : FComm.DeviceLost() ? translate("TLineMonitor", "デバイス喪失")
                                                   : translate("TLineMonitor", "開いています");
    std::string tip = Fill("COM%1 %2 %3", {FComm.Port(), state, FComm.BaudRate()});
    if (const monitor::TLineRecorder::TLast last = FRecorder.LastCommand(); last.Any) {
        const char* name = protocol::CommandName(last.Code);
        tip +=
            "\n" + Fill(translate("TLineMonitor", "最後: %1 %2"),
                        {name != nullptr ? name : "?", last.Outcome == monitor::TOutcome::Ok
                                                           ? std::string("ok")
                                                           : translate("TLineMonitor", "エラー")});
    }
    tip += "\n" + (where.empty() ? translate("TLineMonitor", "デバイスなし") : where);
    // Whole characters only, within the tip's bytes.
    if (tip.size() > capacity) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With
        // capacity 10 and a three-byte character at bytes 9 to 11, cut goes from 10 to 9 and the
        // whole character goes. The size check above keeps tip[cut] inside the string.
        std::size_t cut = capacity;
        while (cut > 0 && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80)
            --cut;
        tip.resize(cut);
    }
    return tip;
}

// Returns the text of the last finished refresh, which may be older than the one asked for here
// and is empty before the first.
std::string TLineMonitor::DriveInfo() {
    const auto now = std::chrono::steady_clock::now();
    // At most one refresh a second, and none while one is pending. The time is tested first
    // because exchange sets the flag: set on a call that then asks for nothing, it would never be
    // cleared and refreshing would stop.
    if (now - FAliasTime >= std::chrono::seconds(1) && !FAliasAsked.exchange(true)) {
        FAliasTime = now;
        FAccess.ChangeDrives(protocol::TDriveAccess::AllDrives, [this] {
            constexpr std::size_t shown = 20; // per drive; the rest is counted
            std::string text;
            for (int d = 0; d < DriveCount; ++d) {
                const auto aliases = GetAliasTable(FDrives[d]);
                if (aliases.empty())
                    continue;
                text += (text.empty() ? "" : "\n") + std::string(1, static_cast<char>('A' + d)) +
                        Fill(translate("TLineMonitor", ": 別名 %1 件: "), {aliases.size()});
                for (std::size_t i = 0; i < aliases.size() && i < shown; ++i)
                    text +=
                        (i == 0 ? "" : ", ") + aliases[i].listedName + " = " + aliases[i].hostName;
                // With 23 aliases the first 20 are listed and 3 are counted.
                if (aliases.size() > shown)
                    text +=
                        Fill(translate("TLineMonitor", " ほか %1 件"), {aliases.size() - shown});
            }
            // The text was built without the lock, so readers wait only for this assignment.
            std::lock_guard lock(FAliasLock);
            FAliasText = text;
            FAliasAsked = false;
        });
    }
    std::lock_guard lock(FAliasLock);
    return FAliasText;
}

// Files each port under both its path and its device name, since Advice may be asked by either.
// Known names get fresh details but keep the time they were first seen. Nothing is erased here:
// Advice needs the entry after the device has gone.
void TLineMonitor::TakeDevices() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FSeenLock);
    for (const line::TSerialPortInfo& port : FPorts->Ports())
        for (const std::string& name : {port.Path, port.Device}) {
            auto it = FSeen.find(name);
            if (it == FSeen.end())
                FSeen.emplace(name, TSeen{port, now});
            else
                it->second.Info = port;
        }
}

TDeviceAdvice TLineMonitor::Advice(const std::string& path, int error) {
    using TTaker = TDeviceAdvice::TTaker;
    if (error == EBUSY) {
        const line::TSerialPortInfo* info = nullptr;
        line::TSerialPortInfo known;
        {
            // Copied out so that the search for holders below runs without the lock; info stays
            // null for a path never seen.
            std::lock_guard lock(FSeenLock);
            if (auto it = FSeen.find(path); it != FSeen.end()) {
                known = it->second.Info;
                info = &known;
            }
        }
        std::string text = line::BusyAdvice(path, line::FindHolders(path),
                                            line::ProcessRuns("ModemManager"), info);
        const TTaker taker = text.empty() ? TTaker::None : TTaker::Holder;
        return {taker, std::move(text)};
    }
    // Only errors that fit a missing device go on, and zero with them; a refused permission, for
    // one, gets no advice.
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
    // Counted from the first sighting: a failure 12 seconds after it can get advice, one after 16
    // seconds gets none.
    if (std::chrono::steady_clock::now() - seen.Appeared > VanishWindow)
        return {};
    std::string text = line::VanishedAdvice(seen.Info, line::BrlttyPresent());
    // A taker is named only together with a text, so an empty text always comes with None.
    const TTaker taker = text.empty() ? TTaker::None : TTaker::Brltty;
    return {taker, std::move(text)};
}
