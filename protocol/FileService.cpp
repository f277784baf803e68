/*
 * Turns the bytes of one frame into a call on one command handler, and the handler's result into
 * the end of the reply. CommCommReceive reads the code and selector, finds the slot and drive,
 * pauses, takes hold of the drives and calls the handler, which reads the rest of its frame and
 * answers through the send and receive primitives here. A handler reports failure by returning -1,
 * and the dispatcher then sends the error byte. A receive that times out throws through the
 * handler to the dispatcher, so handlers need no time-out checks of their own.
 */
#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

#include "host/HostFiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace protocol {

namespace {

// Raised by ReceiveByte when no byte came within the line's time-out; only the
// dispatcher catches it, so the command is abandoned wherever it stood.
struct ETimeOut {};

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

// Owner, access and drives are kept as references, so all three must outlive the service.
TFileService::TFileService(TFileServiceOwner& owner, TDriveAccess& access, TDriveSet& drives)
    : FOwner(owner), FAccess(access), FDrives(drives), FPause(DefaultPause), FSync(host::FileSync),
      FPanels(owner) {}

// Only the pointer is stored, and the service does not own it. The array has room for four; a
// fifth call throws and leaves the list as it was. The panels are a member of their own and take
// none of these places.
void TFileService::AddObserver(TFileServiceObserver& observer) {
    if (FObserverCount == static_cast<int>(FObservers.size()))
        throw std::length_error("TFileService: too many observers");
    FObservers[static_cast<std::size_t>(FObserverCount++)] = &observer;
}

std::uint8_t TFileService::ReceiveByte() {
    Tell([](auto& o) { o.LineActivity(TLineActivity::Receiving); });
    std::uint8_t value = 0;
    const int n = FOwner.Line().Read(&value, 1);
    // Idle is told before the result is tested, so a time-out does not leave the listeners showing
    // Receiving.
    Tell([](auto& o) { o.LineActivity(TLineActivity::Idle); });
    if (n != 1)
        throw ETimeOut{};
    return value;
}

std::uint16_t TFileService::ReceiveWord() {
    // Separate statements fix the order of the two reads; within one expression the compiler could
    // make either call first. The bytes 0x34, 0x12 give 0x1234.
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
    Tell([](auto& o) { o.LineActivity(TLineActivity::Sending); });
    FOwner.Line().Write(&value, 1);
    Tell([](auto& o) { o.LineActivity(TLineActivity::Idle); });
}

void TFileService::SendBlock(const std::uint8_t* data, std::uint8_t count) {
    // Room for the count, up to 255 data bytes and the sum.
    std::uint8_t block[2 + 255];
    block[0] = count;
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        block[1 + i] = data[i];
        // The sum is kept modulo 256 and covers the data only, not the count: 0xF0 and 0x20 add up
        // to 0x10.
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    block[1 + count] = sum;
    Tell([](auto& o) { o.LineActivity(TLineActivity::Sending); });
    FOwner.Line().Write(block, count + 2);
    Tell([](auto& o) { o.LineActivity(TLineActivity::Idle); });
}

void TFileService::ReceiveBytes(std::uint8_t* buffer, int count) {
    Tell([](auto& o) { o.LineActivity(TLineActivity::Receiving); });
    for (int got = 0; got < count;) {
        // A Read may bring only part of the block: if 50 of 128 bytes come, the next asks for 78
        // at buffer + 50. A count of 0 returns without reading.
        const int n = FOwner.Line().Read(buffer + got, count - got);
        if (n <= 0) {
            Tell([](auto& o) { o.LineActivity(TLineActivity::Idle); });
            throw ETimeOut{};
        }
        got += n;
    }
    Tell([](auto& o) { o.LineActivity(TLineActivity::Idle); });
}

void TFileService::SendWord(std::uint16_t value) {
    SendByte(static_cast<std::uint8_t>(value));
    SendByte(static_cast<std::uint8_t>(value >> 8));
}

void TFileService::Send24(std::uint64_t value) {
    // Without the limit the upper bits would be cut off, and a value of 0x1000000 would go out as
    // 0.
    const auto clamped = static_cast<std::uint32_t>(value > 0xFFFFFF ? 0xFFFFFF : value);
    SendWord(static_cast<std::uint16_t>(clamped));
    SendByte(static_cast<std::uint8_t>(clamped >> 16));
}

// A null context counts as writable. Callers ask before their host call and return -1 on true,
// which leaves the error byte to the dispatcher.
bool TFileService::RefusedReadOnly(const DriveContext* context, const char* command,
                                   const char* path) {
    if (context == nullptr || !context->readOnly)
        return false;
    TellReadOnly(context, command, path);
    return true;
}

int TFileService::FailedWrite(const DriveContext* context, const char* command, const char* path) {
    // errno must still be that of the failed host call. Only EROFS is reported; other errors give
    // the same -1 silently.
    if (errno == EROFS && context != nullptr)
        TellReadOnly(context, command, path);
    return -1;
}

// The context must not be null here; RefusedReadOnly and FailedWrite test it first.
void TFileService::TellReadOnly(const DriveContext* context, const char* command,
                                const char* path) {
    const char letter = static_cast<char>('A' + context->driveIndex);
    if (path != nullptr)
        Trace(" [ Read-only ] %c: %s refused: '%s'\n", letter, command, path);
    else
        Trace(" [ Read-only ] %c: %s refused\n", letter, command);
    const int drive = context->driveIndex;
    Tell([drive](auto& o) { o.ReadOnlyRefused(drive); });
}

// Fills exactly PackedNameLength bytes and adds no terminating zero, so the result must not be
// handled as a C string.
void TFileService::ReceiveName(char* name) {
    for (int i = 0; i < PackedNameLength; ++i)
        name[i] = static_cast<char>(ReceiveByte());
}

void TFileService::End(TCommandEnd end, std::uint8_t errorByte) {
    Tell([end, errorByte](auto& o) { o.CommandEnded(end, errorByte); });
}

void TFileService::CommCommReceive(vcl::TObject* /*Sender*/, int /*Size*/) {
    try {
        const std::uint8_t code = ReceiveByte();
        const std::uint8_t selector = ReceiveByte();
        const TCommandInfo* command = LookUpCommand(code);
        auto unknown = [&] { End(TCommandEnd::UnknownFrame); };
        if (command == nullptr)
            return unknown();

        int drive = selector;
        OpenFileSlot* slot = nullptr;
        std::uint8_t parameter = 0;
        const bool named = code == Frame::Create || code == Frame::Open;
        if (command->Class == TCommandClass::Handle) {
            if (selector >= OpenFileCount)
                return unknown();
            slot = &FOwner.FileTable()[selector];
            if (named) {
                // Create and Open are echoed here because their drive and name follow the selector
                // and are needed before a handler can be chosen a context. CmdCreate and CmdOpen
                // therefore send only the done reply, while CmdClose or CmdSeek send their own
                // echo.
                SendByte(code);
                drive = ReceiveByte();
                parameter = ReceiveByte();
                // Into the slot only once all 11 bytes are here: a frame cut off by a
                // time-out leaves nothing half-written behind.
                char name[PackedNameLength];
                ReceiveName(name);
                std::memcpy(slot->fileName, name, sizeof name);
            } else {
                // The frame names only the slot, so the drive is the one TakeFile recorded when
                // the file was opened.
                drive = slot->driveIndex;
            }
        }
        DriveContext* context = FDrives[drive];
        if (context == nullptr)
            return unknown();

        FOwner.Line().Flush(); // the echo leaves before the pause, as it would unbatched
        // The pause comes before the hold, so the drives are not held while this thread sleeps.
        FPause(std::chrono::milliseconds(100));
        // Lasts to the end of the try block, past the error reply and CommandEnded. When an
        // exception leaves the block, the hold is released before the catch clauses run.
        TDriveAccess::THold hold(FAccess, DrivesTouched(code, drive));
        const TCommandStart start{command, drive, slot != nullptr ? selector : -1,
                                  named ? slot->fileName : nullptr, parameter};
        Tell([&start](auto& o) { o.CommandBegan(start); });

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
        if (code == Frame::Initialize) {
            // Asked for after the handler, which may have moved the directory. The event is sent
            // even when the move was refused, and then carries the path the drive kept.
            const char* path = GetPath(context);
            Tell([drive, path](auto& o) { o.DirectoryChanged(drive, path); });
        }
        // The handler's echo is already out, so a refused Delete answers 0x2E, 0xFF where a
        // successful one answers 0x2E, 0x2E.
        if (result == -1) {
            SendByte(Frame::Refused);
            return End(TCommandEnd::ErrorReply, Frame::Refused);
        }
        End(TCommandEnd::Done);
    } catch (const ETimeOut&) {
        // No error byte is sent after a time-out; the next call starts with a new frame.
        End(TCommandEnd::TimeOut);
        Trace(" [ Time out ]\n");
    } catch (...) {
        // Whatever is not a time-out is told as a lost line and passed on to the caller, so
        // listeners still get their closing event.
        End(TCommandEnd::LineLost);
        throw;
    }
}

} // namespace protocol
