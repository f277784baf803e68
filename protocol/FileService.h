// The host side of the pocket computer's file service: link primitives, the command
// dispatcher CommCommReceive and the command handlers. It does no I/O of its own
// beyond the host file calls: bytes move through the owner's TLine.
#pragma once

#include "drives/DriveContext.h"
#include "host/HostScope.h"
#include "protocol/DriveAccess.h"
#include "protocol/FileServiceObserver.h"
#include "protocol/Line.h"
#include "protocol/OpenFileTable.h"
#include "protocol/StatusPanels.h"
#include "vcl/Classes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

namespace protocol {

// What the file service needs from the window that owns it: its line, its open files, and
// the panels its states go to.
class TFileServiceOwner : public TStatusSink {
public:
    virtual TLine& Line() = 0;
    virtual OpenFileTable& FileTable() = 0;
};

class TFileService {
public:
    using TPause = std::function<void(std::chrono::milliseconds)>;

    // The owner's status panels listen from the start, before any other listener.
    TFileService(TFileServiceOwner& owner, TDriveAccess& access, TDriveSet& drives);
    TFileService(const TFileService&) = delete;
    TFileService& operator=(const TFileService&) = delete;

    // Another listener, told after those before it; it outlives the service's serving.
    void AddObserver(TFileServiceObserver& observer);

    // The pause before every accepted command's handler; sleeps by default. Tests over
    // an in-memory line put in one that returns at once.
    void SetPause(TPause pause) { FPause = std::move(pause); }
    // How Close puts a written file on stable storage (0 or -1); tests put in a fake.
    using TSync = std::function<int(int hostFile)>;
    void SetSync(TSync sync) { FSync = std::move(sync); }
    // The program's own files, which no command lists or reaches (none by default). Set
    // before the port opens; the window's rescans use the same.
    void SetOwnFiles(host::TOwnFiles own) { FOwnFiles = std::move(own); }
    const host::TOwnFiles& OwnFiles() const { return FOwnFiles; }

    // Handler of the serial component's OnCommReceive: reads and carries out exactly
    // one command. Neither argument is used.
    void CommCommReceive(vcl::TObject* Sender, int Size);

    // Link primitives: one line read or write per byte, values little-endian. A byte
    // that does not come within the line's time-out abandons the command in progress.
    std::uint8_t ReceiveByte();
    std::uint16_t ReceiveWord();
    std::uint32_t Receive24();
    void SendByte(std::uint8_t value);
    void SendWord(std::uint16_t value);
    // Values above 0xFFFFFF go out as 0xFFFFFF; host sizes are 64-bit, so is the argument.
    void Send24(std::uint64_t value);
    // A block moves as one line call, not one per byte: out, its count, data and sum in one
    // Write; in, exactly count bytes in as few Reads as the line delivers them, a Read that
    // brings none abandoning the command as ReceiveByte does.
    void SendBlock(const std::uint8_t* data, std::uint8_t count);
    void ReceiveBytes(std::uint8_t* buffer, int count);

    // Handle commands.
    int CmdCreate(DriveContext* context, std::uint8_t attribute, OpenFileSlot& slot);
    int CmdOpen(DriveContext* context, std::uint8_t accessMode, OpenFileSlot& slot);
    int CmdClose(DriveContext* context, OpenFileSlot& slot);
    int CmdReadByte(DriveContext* context, int hostFile, std::uint8_t code);
    int CmdWriteByte(DriveContext* context, int hostFile);
    int CmdSeek(DriveContext* context, int hostFile);
    int CmdInformation(DriveContext* context, OpenFileSlot& slot);
    // Block transfers.
    int CmdRead(DriveContext* context, int hostFile, std::uint8_t code);
    int CmdWrite(DriveContext* context, int hostFile);
    // Drive commands.
    int CmdAttribute(DriveContext* context);
    int CmdSearch(DriveContext* context);
    int CmdRename(DriveContext* context);
    int CmdDelete(DriveContext* context);
    int CmdDiskFree(DriveContext* context);
    int CmdInitialize(DriveContext* context);

private:
    // The panels first, called directly (they are final, so the call is inlined): with no
    // other listener an event costs what the panels alone do.
    template <typename TEvent> void Tell(TEvent&& event) {
        event(FPanels);
        for (int i = 0; i < FObserverCount; ++i)
            event(*FObservers[static_cast<std::size_t>(i)]);
    }
    void End(TCommandEnd end, std::uint8_t errorByte = 0);
    void ReceiveName(char* name);
    // True, with its line and the observers told, when the drive is read-only: the command is
    // then refused as a host failure would refuse it, before anything changes.
    bool RefusedReadOnly(const DriveContext* context, const char* command,
                         const char* path = nullptr);
    // After a host call that changes path failed: -1, with the same line and event when it
    // failed because the place lies in a read-only tree (another drive's, or a read-only
    // file system).
    int FailedWrite(const DriveContext* context, const char* command, const char* path);
    void TellReadOnly(const DriveContext* context, const char* command, const char* path);
    void TakeFile(OpenFileSlot& slot, int hostFile, int driveIndex, int accessMode);

    // Where the drive's host paths may lead, with the own files held back.
    host::THostScope Scope(const DriveContext* context) const {
        return DriveScope(context, FOwnFiles);
    }

    TFileServiceOwner& FOwner;
    TDriveAccess& FAccess;
    TDriveSet& FDrives;
    TPause FPause;
    TSync FSync;
    host::TOwnFiles FOwnFiles;
    TStatusPanels FPanels;
    std::array<TFileServiceObserver*, 4> FObservers{};
    int FObserverCount = 0;
};

// Diagnostic lines on standard output: printf-style, flushed at once (often a pipe).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace protocol
