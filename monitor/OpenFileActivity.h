// The files the pocket computer holds open, with what it read and wrote through each since
// it was opened: what a close of the program would cut short. Told by the file service on
// the watcher thread; read from any other.
#pragma once

#include "drives/DirEntry.h"
#include "protocol/FileServiceObserver.h"
#include "protocol/OpenFileTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

struct TOpenFileUse {
    int Slot = 0;
    int Drive = 0;                  // 0 for A:
    std::string Name;               // as the pocket computer sees it: "BIG.BIN"
    std::uint64_t BytesRead = 0;    // Read, Veryfy, Read Byte and Read Word since the open
    std::uint64_t BytesWritten = 0; // Write and Write Byte since the open
};

class TOpenFileActivity final : public protocol::TFileServiceObserver {
public:
    // Before the line opens: the code page names are shown in.
    void SetCodepage(int codepage) { FCodepage.store(codepage, std::memory_order_relaxed); }

    void CommandBegan(const protocol::TCommandStart& start) override;
    void BlockMoved(protocol::TBlockDirection direction, std::uint8_t count,
                    protocol::TBlockAnswer answer) override;
    void CommandEnded(protocol::TCommandEnd end, std::uint8_t errorByte) override;

    // The open files that were read or written since they were opened, by slot.
    std::vector<TOpenFileUse> FilesInUse() const;
    // The file open in the slot, read or written or not; none for a free slot.
    std::optional<TOpenFileUse> FileIn(int slot) const;

private:
    struct TSlot {
        bool Open = false;
        int Drive = 0;
        char Name[PackedNameLength] = {};
        std::uint64_t Read = 0, Written = 0;
    };

    // Watcher-thread state of the command in progress.
    std::uint8_t FCode = 0;
    int FSlot = -1;
    int FDrive = 0;
    char FName[PackedNameLength] = {};

    mutable std::mutex FLock; // the slots: written by the watcher, read by the window
    std::array<TSlot, OpenFileCount> FSlots{};
    std::atomic<int> FCodepage{0};
};

// A packed 8+3 name as the pocket computer writes it ("BIG     BIN" is "BIG.BIN"), in the
// line's code page when it converts.
std::string ShownPackedName(const char* packed, int codepage);

} // namespace monitor
