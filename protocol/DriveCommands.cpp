// Attribute, Search, Rename, Delete, DiskFree and Command Initialize.
#include "drives/PackedName.h"
#include "host/HostFiles.h"
#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

namespace protocol {

// The name is taken off the line before the sub is looked at, so a refused sub leaves no name
// bytes behind to be read as the next frame. Sub 0 answers from the drive's cached listing, so a
// name that is not listed there is refused.
int TFileService::CmdAttribute(DriveContext* context) {
    SendByte(Frame::Attribute);
    const std::uint8_t sub = ReceiveByte();
    char name[PackedNameLength];
    ReceiveName(name);
    if (sub == 0) {
        const auto index = FindForward(context, 0, name, 0);
        if (index < 0 || !context->cache)
            return -1;
        const DirEntry& entry = context->cache[static_cast<std::size_t>(index)];
        SendByte(Frame::Attribute);
        SendByte(entry.Attribute());
        SendWord(static_cast<std::uint16_t>(entry.Time()));
        SendWord(static_cast<std::uint16_t>(entry.Date()));
        Send24(static_cast<std::uint32_t>(entry.Size()));
        return 0;
    }
    if (sub == 1) {
        if (BuildHostPath(context, name, true) == nullptr)
            return -1;
        RescanAllDrives(FDrives, FOwnFiles);
        SendByte(Frame::Attribute);
        return 0;
    }
    return -1;
}

int TFileService::CmdSearch(DriveContext* context) {
    SendByte(Frame::Search);
    const std::uint8_t sub = ReceiveByte();
    const auto start = static_cast<std::int16_t>(ReceiveWord());
    char pattern[PackedNameLength];
    ReceiveName(pattern);
    // Bit 0 turns the search backward and bit 7 clears skipHidden: 0x81 does both, 0x00 neither.
    // Any other bit, as in 0x02, is refused, by which time the whole frame has been read.
    const bool backward = (sub & 0x01) != 0;
    const std::uint8_t skipHidden = (sub & 0x80) ? 0 : 1;
    if ((sub & ~0x81) != 0)
        return -1;
    // A start word of 0x8000 and up is negative: it lies before the listing, and finds
    // nothing in either direction.
    std::int32_t index = -1;
    if (start >= 0)
        index = backward ? FindBackward(context, start, pattern, skipHidden)
                         : FindForward(context, start, pattern, skipHidden);
    if (index < 0 || !context->cache) {
        // Finding nothing is an answer, not a failure: 0x02 stands where the repeated code would,
        // and returning 0 keeps the dispatcher from adding Refused.
        SendByte(0x02);
        return 0;
    }
    SendByte(Frame::Search);
    SendWord(static_cast<std::uint16_t>(index));
    const DirEntry& entry = context->cache[static_cast<std::size_t>(index)];
    for (int i = 0; i < PackedNameLength; ++i)
        SendByte(static_cast<std::uint8_t>(entry.Name()[i]));
    return 0;
}

int TFileService::CmdRename(DriveContext* context) {
    SendByte(Frame::Rename);
    char oldName[PackedNameLength];
    char newName[PackedNameLength];
    // Both names come off the line before either is checked, so a refusal does not leave the
    // second one unread.
    ReceiveName(oldName);
    ReceiveName(newName);
    const char* from = BuildHostPath(context, oldName, true);
    if (from == nullptr)
        return -1;
    const char* to = BuildHostPath(context, newName, false); // the other result area
    if (to == nullptr)
        return -1;
    if (RefusedReadOnly(context, "Rename", from))
        return -1;
    // FailedWrite looks at errno, so nothing that could change it may come between the failed host
    // call and that line.
    if (host::RenameFile(Scope(context), from, to) != 0)
        return FailedWrite(context, "Rename", from);
    ClaimListedName(context, to);
    RescanAllDrives(FDrives, FOwnFiles);
    SendByte(Frame::Rename);
    return 0;
}

int TFileService::CmdDelete(DriveContext* context) {
    SendByte(Frame::Delete);
    char name[PackedNameLength];
    ReceiveName(name);
    const char* path = BuildHostPath(context, name, true);
    if (path == nullptr)
        return -1;
    if (RefusedReadOnly(context, "Delete", path))
        return -1;
    if (host::DeleteFile(Scope(context), path) != 0)
        return FailedWrite(context, "Delete", path);
    RescanAllDrives(FDrives, FOwnFiles);
    SendByte(Frame::Delete);
    return 0;
}

int TFileService::CmdDiskFree(DriveContext* context) {
    SendByte(Frame::DiskFree);
    SendByte(Frame::DiskFree);
    // A volume that cannot be asked has no space to offer.
    Send24(host::DiskFree(Scope(context), GetPath(context)).value_or(0));
    return 0;
}

int TFileService::CmdInitialize(DriveContext* context) {
    Trace("\n");
    SendByte(Frame::Initialize);
    char text[PathCapacity];
    int length = 0;
    // The text carries no count: it ends at the first byte up to 0x21 or at 0xFF, so a space ends
    // it too, and that byte is dropped. Stopping at PathCapacity - 1 characters keeps room for the
    // terminating zero.
    while (length < PathCapacity - 1) {
        const std::uint8_t b = ReceiveByte();
        if (b <= 0x21 || b == 0xFF)
            break;
        text[length++] = static_cast<char>(b);
    }
    text[length] = '\0';
    if (length > 0 && !MoveDriveDirectory(context, text, FOwnFiles)) {
        const int drive = context->driveIndex;
        Tell([drive](auto& o) { o.DirectoryRefused(drive); });
    }
    // Runs whether the directory moved, was refused or was not named at all, so an Initialize with
    // empty text is a plain rescan of this one drive.
    RescanDrive(context, FOwnFiles);
    for (int d = 0; d < DriveCount; ++d)
        Trace(" %c|%s\n", 'A' + d, FDrives[d] ? GetPath(FDrives[d]) : "");
    SendByte(Frame::Initialize);
    return 0;
}

} // namespace protocol
