#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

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
    case Frame::Create:
        return {TClass::Handle, "Create"};
    case Frame::Open:
        return {TClass::Handle, "Open"};
    case Frame::Close:
        return {TClass::Handle, "Close"};
    case Frame::Read:
        return {TClass::Handle, "Read"};
    case Frame::Write:
        return {TClass::Handle, "Write"};
    case Frame::ReadByte:
        return {TClass::Handle, "Read Byte"};
    case Frame::WriteByte:
        return {TClass::Handle, "Write Byte"};
    case Frame::Verify:
        return {TClass::Handle, "Veryfy"};
    case Frame::ReadWord:
        return {TClass::Handle, "Read Word"};
    case Frame::Seek:
        return {TClass::Handle, "Seek"};
    case Frame::Information:
        return {TClass::Handle, "Infomation"};
    case Frame::Attribute:
        return {TClass::Drive, "Attribute"};
    case Frame::Search:
        return {TClass::Drive, nullptr}; // Search leaves the panel as it was
    case Frame::Rename:
        return {TClass::Drive, "Rename"};
    case Frame::Delete:
        return {TClass::Drive, "Delete"};
    case Frame::DiskFree:
        return {TClass::Drive, "DiskFree"};
    case Frame::Initialize:
        return {TClass::Drive, "Command Initialize"};
    default:
        return {TClass::Unknown, nullptr};
    }
}

// Close, Attribute, Rename and Delete rescan every drive, and Initialize may read
// another drive's directory ("B:"): those hold all three.
unsigned DrivesTouched(std::uint8_t code, int drive) {
    switch (code) {
    case Frame::Close:
    case Frame::Attribute:
    case Frame::Rename:
    case Frame::Delete:
    case Frame::Initialize:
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

TFileService::TFileService(TFileServiceOwner& owner, TDriveAccess& access, TDriveSet& drives)
    : FOwner(owner), FAccess(access), FDrives(drives), FPause(DefaultPause),
      FSync(platform::FileSync) {}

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

void TFileService::SendBlock(const std::uint8_t* data, std::uint8_t count) {
    std::uint8_t block[2 + 255];
    block[0] = count;
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        block[1 + i] = data[i];
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    block[1 + count] = sum;
    FOwner.SetStatusText(1, "sw");
    FOwner.Line().Write(block, count + 2);
    FOwner.SetStatusText(1, "  ");
}

void TFileService::ReceiveBytes(std::uint8_t* buffer, int count) {
    FOwner.SetStatusText(1, "sr");
    for (int got = 0; got < count;) {
        const int n = FOwner.Line().Read(buffer + got, count - got);
        if (n <= 0) {
            FOwner.SetStatusText(1, "  ");
            throw ETimeOut{};
        }
        got += n;
    }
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

bool TFileService::RefusedReadOnly(const DriveContext* context, const char* command,
                                   const char* path) {
    if (context == nullptr || !context->readOnly)
        return false;
    const char letter = static_cast<char>('A' + context->driveIndex);
    if (path != nullptr)
        Trace(" [ Read-only ] %c: %s refused: '%s'\n", letter, command, path);
    else
        Trace(" [ Read-only ] %c: %s refused\n", letter, command);
    FOwner.RefusedReadOnly(context->driveIndex);
    return true;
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
            if (code == Frame::Create || code == Frame::Open) {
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
        DriveContext* context = FDrives[drive];
        if (context == nullptr)
            return unknown();

        FOwner.Line().Flush(); // the echo leaves before the pause, as it would unbatched
        FPause(std::chrono::milliseconds(100));
        TDriveAccess::THold hold(FAccess, DrivesTouched(code, drive));
        if (command.status != nullptr)
            FOwner.SetStatusText(3, command.status);

        int result = 0;
        switch (code) {
        case Frame::Create:
            result = CmdCreate(context, parameter, *slot);
            break;
        case Frame::Open:
            result = CmdOpen(context, parameter, *slot);
            break;
        case Frame::Close:
            result = CmdClose(context, *slot);
            break;
        case Frame::Read:
        case Frame::Verify:
            result = CmdRead(context, slot->hostFile, code);
            break;
        case Frame::Write:
            result = CmdWrite(context, slot->hostFile);
            break;
        case Frame::ReadByte:
        case Frame::ReadWord:
            result = CmdReadByte(context, slot->hostFile, code);
            break;
        case Frame::WriteByte:
            result = CmdWriteByte(context, slot->hostFile);
            break;
        case Frame::Seek:
            result = CmdSeek(context, slot->hostFile);
            break;
        case Frame::Information:
            result = CmdInformation(context, *slot);
            break;
        case Frame::Attribute:
            result = CmdAttribute(context);
            break;
        case Frame::Search:
            result = CmdSearch(context);
            break;
        case Frame::Rename:
            result = CmdRename(context);
            break;
        case Frame::Delete:
            result = CmdDelete(context);
            break;
        case Frame::DiskFree:
            result = CmdDiskFree(context);
            break;
        case Frame::Initialize:
            result = CmdInitialize(context);
            break;
        }
        if (code == Frame::Initialize)
            FOwner.SetDirectoryText(drive, GetPath(context));
        if (result == -1) {
            FOwner.SetStatusText(3, "Command Error!");
            SendByte(Frame::Refused);
        }
    } catch (const ETimeOut&) {
        FOwner.SetStatusText(3, "Time Out");
        Trace(" [ Time out ]\n");
    }
}

} // namespace qevw
