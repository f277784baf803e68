#include "protocol/FileService.h"

#include "platform/HostFiles.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qevw {

namespace {

// Raised by ReceiveByte when no byte came within the line's time-out; only the
// dispatcher catches it, so the command is abandoned wherever it stood.
struct ETimeOut {};

enum class TClass { Unknown, Handle, Drive };

struct TCommand {
    TClass kind;
    const char* status;
};

TCommand Classify(std::uint8_t code) {
    switch (code) {
    case 0x20:
        return {TClass::Handle, "Create"};
    case 0x21:
        return {TClass::Handle, "Open"};
    case 0x22:
        return {TClass::Handle, "Close"};
    case 0x23:
        return {TClass::Handle, "Read"};
    case 0x24:
        return {TClass::Handle, "Write"};
    case 0x25:
        return {TClass::Handle, "Read Byte"};
    case 0x26:
        return {TClass::Handle, "Write Byte"};
    case 0x27:
        return {TClass::Handle, "Veryfy"};
    case 0x28:
        return {TClass::Handle, "Read Word"};
    case 0x29:
        return {TClass::Handle, "Seek"};
    case 0x2A:
        return {TClass::Handle, "Infomation"};
    case 0x2B:
        return {TClass::Drive, "Attribute"};
    case 0x2C:
        return {TClass::Drive, nullptr}; // Search leaves the panel as it was
    case 0x2D:
        return {TClass::Drive, "Rename"};
    case 0x2E:
        return {TClass::Drive, "Delete"};
    case 0x2F:
        return {TClass::Drive, "DiskFree"};
    case 0x3F:
        return {TClass::Drive, "Command Initialize"};
    default:
        return {TClass::Unknown, nullptr};
    }
}

// Close, Attribute, Rename and Delete rescan every drive, and Initialize may read
// another drive's directory ("B:"): those hold all three.
unsigned DrivesTouched(std::uint8_t code, int drive) {
    switch (code) {
    case 0x22:
    case 0x2B:
    case 0x2D:
    case 0x2E:
    case 0x3F:
        return TDriveAccess::AllDrives;
    default:
        return TDriveAccess::DriveMask(drive);
    }
}

void DefaultPause(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
}

} // namespace

void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

TFileService::TFileService(TFileServiceOwner& owner, TDriveAccess& access)
    : FOwner(owner), FAccess(access), FPause(DefaultPause), FSync(platform::FileSync) {}

std::uint8_t TFileService::ReceiveByte() {
    FOwner.SetStatusText(1, "sr");
    std::uint8_t value = 0;
    const int n = FOwner.Line().Read(&value, 1);
    FOwner.SetStatusText(1, "  ");
    if (n != 1)
        throw ETimeOut{};
    return value;
}

std::uint16_t TFileService::ReceiveWord() {
    const unsigned low = ReceiveByte();
    const unsigned high = ReceiveByte();
    return static_cast<std::uint16_t>(low | high << 8);
}

std::uint32_t TFileService::Receive24() {
    const std::uint32_t low = ReceiveByte();
    const std::uint32_t middle = ReceiveByte();
    const std::uint32_t high = ReceiveByte();
    return low | middle << 8 | high << 16;
}

void TFileService::SendByte(std::uint8_t value) {
    FOwner.SetStatusText(1, "sw");
    FOwner.Line().Write(&value, 1);
    FOwner.SetStatusText(1, "  ");
}

void TFileService::SendWord(std::uint16_t value) {
    SendByte(static_cast<std::uint8_t>(value));
    SendByte(static_cast<std::uint8_t>(value >> 8));
}

void TFileService::Send24(std::uint64_t value) {
    const auto clamped = static_cast<std::uint32_t>(value > 0xFFFFFF ? 0xFFFFFF : value);
    SendWord(static_cast<std::uint16_t>(clamped));
    SendByte(static_cast<std::uint8_t>(clamped >> 16));
}

void TFileService::ReceiveName(char* name) {
    for (int i = 0; i < PackedNameLength; ++i)
        name[i] = static_cast<char>(ReceiveByte());
}

void TFileService::CommCommReceive(vcl::TObject* /*Sender*/, int /*Size*/) {
    try {
        const std::uint8_t code = ReceiveByte();
        const std::uint8_t selector = ReceiveByte();
        const TCommand command = Classify(code);
        auto unknown = [&] { FOwner.SetStatusText(1, "UnKnown Command"); };
        if (command.kind == TClass::Unknown)
            return unknown();

        int drive = selector;
        OpenFileSlot* slot = nullptr;
        std::uint8_t parameter = 0;
        if (command.kind == TClass::Handle) {
            if (selector >= OpenFileCount)
                return unknown();
            slot = &FOwner.FileTable()[selector];
            if (code == 0x20 || code == 0x21) {
                SendByte(code);
                drive = ReceiveByte();
                parameter = ReceiveByte();
                // Into the slot only once all 11 bytes are here: a frame cut off by a
                // time-out leaves nothing half-written behind.
                char name[PackedNameLength];
                ReceiveName(name);
                std::memcpy(slot->fileName, name, sizeof name);
            } else {
                drive = slot->driveIndex;
            }
        }
        if (drive < 0 || drive >= DriveCount || DriveTable[drive] == nullptr)
            return unknown();
        DriveContext* context = DriveTable[drive];

        FOwner.Line().Flush(); // the echo leaves before the pause, as it would unbatched
        FPause(std::chrono::milliseconds(100));
        TDriveAccess::THold hold(FAccess, DrivesTouched(code, drive));
        if (command.status != nullptr)
            FOwner.SetStatusText(3, command.status);

        int result = 0;
        switch (code) {
        case 0x20:
            result = CmdCreate(context, parameter, *slot);
            break;
        case 0x21:
            result = CmdOpen(context, parameter, *slot);
            break;
        case 0x22:
            result = CmdClose(context, *slot);
            break;
        case 0x23:
        case 0x27:
            result = CmdRead(context, slot->hostFile, code);
            break;
        case 0x24:
            result = CmdWrite(context, slot->hostFile);
            break;
        case 0x25:
        case 0x28:
            result = CmdReadByte(context, slot->hostFile, code);
            break;
        case 0x26:
            result = CmdWriteByte(context, slot->hostFile);
            break;
        case 0x29:
            result = CmdSeek(context, slot->hostFile);
            break;
        case 0x2A:
            result = CmdInformation(context, *slot);
            break;
        case 0x2B:
            result = CmdAttribute(context);
            break;
        case 0x2C:
            result = CmdSearch(context);
            break;
        case 0x2D:
            result = CmdRename(context);
            break;
        case 0x2E:
            result = CmdDelete(context);
            break;
        case 0x2F:
            result = CmdDiskFree(context);
            break;
        case 0x3F:
            result = CmdInitialize(context);
            break;
        }
        if (code == 0x3F)
            FOwner.SetDirectoryText(drive, GetPath(context));
        if (result == -1) {
            FOwner.SetStatusText(3, "Command Error!");
            SendByte(0xFF);
        }
    } catch (const ETimeOut&) {
        FOwner.SetStatusText(3, "Time Out");
        Trace(" [ Time out ]\n");
    }
}

} // namespace qevw
