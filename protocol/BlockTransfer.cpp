// Read, Veryfy and Write: file data in checksummed blocks.
#include "host/HostFiles.h"
#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

#include <algorithm>

namespace protocol {

namespace {
constexpr std::uint32_t SendBlockMax = 128;
constexpr std::uint32_t ReadAheadBytes = 16384;
constexpr std::uint8_t ReceiveAbort = 240; // counts from here on abort a Write
} // namespace

int TFileService::CmdRead(DriveContext* /*context*/, int hostFile, std::uint8_t code) {
    SendByte(code);
    ReceiveByte(); // carries nothing the host uses
    std::uint32_t wanted = Receive24();
    // One file read serves many blocks, never more than the command wants. Bytes read but
    // not sent when the command ends early (refused, timed out, line lost) are put back, so
    // the position is the end of the last block sent, as with a read per block.
    struct TReadAhead {
        int file;
        std::int64_t left = 0;
        ~TReadAhead() {
            if (left > 0)
                host::FileSeek(file, -left, 1);
        }
    } ahead{hostFile};
    std::uint8_t buffer[ReadAheadBytes];
    const std::uint8_t* next = buffer;
    while (wanted > 0) {
        if (ahead.left == 0) {
            const auto got = host::FileRead(hostFile, buffer, std::min(wanted, ReadAheadBytes));
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            ahead.left = got;
            next = buffer;
        }
        const auto n = static_cast<std::uint8_t>(std::min<std::int64_t>(ahead.left, SendBlockMax));
        ahead.left -= n;
        wanted -= n;
        SendBlock(next, n);
        next += n;
        const bool taken = ReceiveByte() == Frame::BlockTaken;
        const TBlockAnswer answer = taken ? TBlockAnswer::Taken : TBlockAnswer::Refused;
        Tell([n, answer](auto& o) { o.BlockMoved(TBlockDirection::ToPocket, n, answer); });
        if (!taken)
            return -1;
    }
    SendByte(Frame::EndOfBlocks);
    return 0;
}

int TFileService::CmdWrite(DriveContext* context, int hostFile) {
    std::uint8_t reply = Frame::Write;
    std::uint8_t block[ReceiveAbort]; // up to 239 data bytes and the sum
    host::TWriteRun run;              // what a refused block restores the file to
    for (;;) {
        SendByte(reply);
        const std::uint8_t n = ReceiveByte();
        if (n >= ReceiveAbort)
            return -1;
        ReceiveBytes(block, n + 1); // the data and the sum
        std::uint8_t check = block[n];
        if (n == 0)
            return 0;
        for (int i = 0; i < n; ++i)
            check = static_cast<std::uint8_t>(check - block[i]);
        if (check != 0) {
            reply = Frame::BlockAgain; // dropped; the pocket computer sends it again
            Tell([n](auto& o) {
                o.BlockMoved(TBlockDirection::FromPocket, n, TBlockAnswer::Again);
            });
            continue;
        }
        if (RefusedReadOnly(context, "Write"))
            return -1;
        // A block refused leaves nothing of itself in the file.
        if (host::FileWriteWhole(hostFile, block, n, run) != 0)
            return -1;
        reply = Frame::BlockTaken;
        Tell([n](auto& o) { o.BlockMoved(TBlockDirection::FromPocket, n, TBlockAnswer::Taken); });
    }
}

} // namespace protocol
