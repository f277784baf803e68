// Create, Open, Close, Read Byte, Read Word, Write Byte, Seek and Infomation.
#include "drives/PackedName.h"
#include "host/HostFiles.h"
#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

#include <cerrno>
#include <cstring>

namespace protocol {

// A slot holds one host file: the one it had is synced and closed as it takes the new one,
// or every Open into a busy slot would cost a descriptor until none were left.
void TFileService::TakeFile(OpenFileSlot& slot, int hostFile, int driveIndex, int accessMode) {
    if (slot.hostFile >= 0) {
        const bool written = slot.accessMode != 1;
        if (written && FSync(slot.hostFile) != 0)
            Trace(" [ Sync failed ] %s\n", std::strerror(errno));
        host::FileClose(slot.hostFile); // released even when close reports an error
    }
    slot.hostFile = hostFile;
    slot.driveIndex = driveIndex;
    slot.accessMode = accessMode;
}

int TFileService::CmdCreate(DriveContext* context, std::uint8_t attribute, OpenFileSlot& slot) {
    const char* path = BuildHostPath(context, slot.fileName, false);
    if (path == nullptr)
        return -1; // a name that would leave the drive's directory
    Trace("\n [ Create ] '%s'\n", path);
    if (RefusedReadOnly(context, "Create", path))
        return -1;
    // Exclusive: an entry of any kind under the name is kept and refused, listed or not (a
    // directory past the listing, a file made since the rescan or by another program, a
    // dangling link), so a Create never empties a file the user did not offer.
    const int fd = host::FileCreate(Scope(context), path, attribute);
    if (fd < 0) {
        if (errno == EEXIST)
            Trace("\n ＜注意＞ '%s'\n"
                  "　ポケコン側からは見えませんが、実際には存在しています。\n"
                  "　よって create しません。\n",
                  path);
        return FailedWrite(context, "Create", path);
    }
    ClaimListedName(context, path);
    TakeFile(slot, fd, context->driveIndex, 3);
    SendByte(Frame::Create);
    return 0;
}

int TFileService::CmdOpen(DriveContext* context, std::uint8_t accessMode, OpenFileSlot& slot) {
    const char* path = BuildHostPath(context, slot.fileName, true);
    if (path == nullptr)
        return -1;
    Trace("\n [ Open ] '%s'\n", path);
    const int mode = accessMode & 3;
    if (mode == 0)
        return -1;
    if ((mode & 2) != 0 && RefusedReadOnly(context, "Open for writing", path))
        return -1;
    const int fd = host::FileOpen(Scope(context), path, mode);
    if (fd < 0)
        return (mode & 2) != 0 ? FailedWrite(context, "Open for writing", path) : -1;
    TakeFile(slot, fd, context->driveIndex, mode);
    SendByte(Frame::Open);
    return 0;
}

int TFileService::CmdClose(DriveContext* /*context*/, OpenFileSlot& slot) {
    SendByte(Frame::Close);
    // What the pocket computer wrote is on stable storage before Close answers; a file
    // that could not be synced is closed all the same, and the Close fails.
    const bool written = slot.hostFile >= 0 && slot.accessMode != 1;
    const bool synced = !written || FSync(slot.hostFile) == 0;
    if (host::FileClose(slot.hostFile) != 0) {
        // Linux releases the descriptor even when close reports an error: keeping the
        // number would let the slot reach whatever file reuses it next.
        if (errno != EBADF)
            slot.hostFile = -1;
        return -1;
    }
    slot.hostFile = -1;
    RescanAllDrives(FDrives, FOwnFiles);
    if (!synced)
        return -1;
    SendByte(Frame::Close);
    return 0;
}

int TFileService::CmdReadByte(DriveContext* /*context*/, int hostFile, std::uint8_t code) {
    SendByte(code);
    std::uint8_t data = 0; // at end of file this goes out as a byte without meaning
    const auto n = host::FileRead(hostFile, &data, 1);
    if (n < 0) {
        SendByte(0x00);
        return -1;
    }
    if (code == Frame::ReadWord)
        host::FileSeek(hostFile, -1, 1); // Read Word peeks; a failed step back is ignored
    SendByte(static_cast<std::uint8_t>(n));
    SendByte(data);
    return 0;
}

int TFileService::CmdWriteByte(DriveContext* context, int hostFile) {
    SendByte(Frame::WriteByte);
    const std::uint8_t data = ReceiveByte();
    if (RefusedReadOnly(context, "Write Byte"))
        return -1;
    const auto n = host::FileWrite(hostFile, &data, 1);
    if (n < 0)
        return -1;
    SendByte(static_cast<std::uint8_t>(n));
    return 0;
}

int TFileService::CmdSeek(DriveContext* /*context*/, int hostFile) {
    SendByte(Frame::Seek);
    const std::uint8_t origin = ReceiveByte();
    const std::int64_t offset = Receive24();
    std::int64_t position;
    switch (origin) {
    case 0:
        position = host::FileSeek(hostFile, offset, 0);
        break;
    case 1: // signed 24-bit, two's complement
        position = host::FileSeek(hostFile, offset & 0x800000 ? offset - 0x1000000 : offset, 1);
        break;
    case 2: // a distance back from the end
        position = host::FileSeek(hostFile, -offset, 2);
        break;
    default:
        return -1;
    }
    if (position < 0)
        return -1;
    SendByte(Frame::Seek);
    Send24(static_cast<std::uint64_t>(position));
    return 0;
}

int TFileService::CmdInformation(DriveContext* context, OpenFileSlot& slot) {
    SendByte(Frame::Information);
    const std::uint8_t sub = ReceiveByte();
    if (sub == 0) {
        const auto position = host::FileTell(slot.hostFile);
        const auto length = host::FileLength(slot.hostFile);
        if (position < 0 || length < 0)
            return -1;
        SendByte(Frame::Information);
        SendByte(static_cast<std::uint8_t>(slot.accessMode));
        Send24(static_cast<std::uint64_t>(position));
        Send24(static_cast<std::uint64_t>(length));
        return 0;
    }
    if (sub == 1) {
        const auto index = FindForward(context, 0, slot.fileName, 0);
        if (index < 0 || !context->cache)
            return -1;
        const DirEntry& entry = context->cache[static_cast<std::size_t>(index)];
        SendByte(Frame::Information);
        for (int i = 0; i < PackedNameLength; ++i)
            SendByte(static_cast<std::uint8_t>(entry.Name()[i]));
        SendByte(entry.Attribute());
        return 0;
    }
    return -1;
}

} // namespace protocol
