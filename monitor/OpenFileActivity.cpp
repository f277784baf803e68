/*
 * Keeps a tally of what was read and written through each open file slot, fed by service events
 * and queried from other threads. CommandBegan notes the code, slot, drive and name; BlockMoved
 * adds blocks as they are taken; CommandEnded fills or frees the slot once the outcome is known.
 * The noted command belongs to the feeding thread alone and needs no lock, while FSlots is touched
 * only under FLock.
 */
#include "monitor/OpenFileActivity.h"

#include "host/CodePage.h"
#include "protocol/FrameCodes.h"

#include <cstring>
#include <string_view>

namespace monitor {

// packed must hold 11 characters and needs no terminator. Only trailing blanks go, and an
// all-blank extension brings no dot: "A" followed by ten blanks is shown as "A".
std::string ShownPackedName(const char* packed, int codepage) {
    const auto trimmed = [](std::string_view part) {
        const std::size_t end = part.find_last_not_of(' ');
        return end == std::string_view::npos ? std::string_view{} : part.substr(0, end + 1);
    };
    const std::string_view base = trimmed(std::string_view(packed, 8));
    const std::string_view extension = trimmed(std::string_view(packed + 8, 3));
    std::string bytes(base);
    if (!extension.empty())
        bytes += "." + std::string(extension);
    std::string shown;
    if (host::LineTextForDisplay(codepage, bytes, shown))
        return shown;
    shown.clear();
    for (const char c : bytes) // what does not convert: printable ASCII, else '?'
        shown +=
            static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
    return shown;
}

void TOpenFileActivity::CommandBegan(const protocol::TCommandStart& start) {
    FCode = start.Command != nullptr ? start.Command->Code : 0;
    FSlot = start.Slot;
    FDrive = start.Drive;
    // Copied because the name is needed later, in CommandEnded, once the open has succeeded.
    if (start.Name != nullptr)
        std::memcpy(FName, start.Name, PackedNameLength);
}

void TOpenFileActivity::BlockMoved(protocol::TBlockDirection, std::uint8_t count,
                                   protocol::TBlockAnswer answer) {
    // A transfer's blocks count as they go: a close in its middle says how far it came.
    if (FSlot < 0 || FSlot >= OpenFileCount || answer != protocol::TBlockAnswer::Taken)
        return;
    const std::lock_guard lock(FLock);
    // Reached only for Taken, so a block that had to be repeated counts once. Every code but Write
    // adds to Read.
    TSlot& slot = FSlots[static_cast<std::size_t>(FSlot)];
    if (!slot.Open)
        return;
    (FCode == protocol::Frame::Write ? slot.Written : slot.Read) += count;
}

void TOpenFileActivity::CommandEnded(protocol::TCommandEnd end, std::uint8_t) {
    if (FSlot < 0 || FSlot >= OpenFileCount)
        return;
    const std::lock_guard lock(FLock);
    TSlot& slot = FSlots[static_cast<std::size_t>(FSlot)];
    const bool done = end == protocol::TCommandEnd::Done;
    switch (FCode) {
    case protocol::Frame::Create:
    case protocol::Frame::Open:
        // A failed open changes nothing here: the slot keeps its earlier file and counts.
        if (done) { // a slot takes its new file in place of the one it held
            slot = TSlot{true, FDrive, {}, 0, 0};
            std::memcpy(slot.Name, FName, PackedNameLength);
        }
        break;
    case protocol::Frame::Close:
        // A time-out, an unknown frame or a lost line leaves the slot open with its counts.
        if (end == protocol::TCommandEnd::Done || end == protocol::TCommandEnd::ErrorReply)
            slot = TSlot{}; // released even when the close failed
        break;
    case protocol::Frame::ReadByte:
    case protocol::Frame::ReadWord:
        if (done && slot.Open)
            ++slot.Read;
        break;
    case protocol::Frame::WriteByte:
        if (done && slot.Open)
            ++slot.Written;
        break;
    // Block transfers need nothing at their end: BlockMoved has already counted them.
    default:
        break;
    }
}

std::vector<TOpenFileUse> TOpenFileActivity::FilesInUse() const {
    const int codepage = FCodepage.load(std::memory_order_relaxed);
    std::vector<TOpenFileUse> uses;
    // Held while the names are converted, so the list shows one moment; the feeding thread may
    // wait that long.
    const std::lock_guard lock(FLock);
    for (std::size_t i = 0; i < FSlots.size(); ++i) {
        const TSlot& slot = FSlots[i];
        if (!slot.Open || (slot.Read == 0 && slot.Written == 0))
            continue;
        uses.push_back({static_cast<int>(i), slot.Drive, ShownPackedName(slot.Name, codepage),
                        slot.Read, slot.Written});
    }
    return uses;
}

std::optional<TOpenFileUse> TOpenFileActivity::FileIn(int slot) const {
    if (slot < 0 || slot >= OpenFileCount)
        return std::nullopt;
    const int codepage = FCodepage.load(std::memory_order_relaxed);
    const std::lock_guard lock(FLock);
    const TSlot& held = FSlots[static_cast<std::size_t>(slot)];
    if (!held.Open)
        return std::nullopt;
    return TOpenFileUse{slot, held.Drive, ShownPackedName(held.Name, codepage), held.Read,
                        held.Written};
}

} // namespace monitor
