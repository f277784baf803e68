// Read, Veryfy and Write: file data in checksummed blocks.
#include "platform/HostFiles.h"
#include "protocol/FileService.h"
#include "protocol/FrameCodes.h"

#include <algorithm>

namespace qevw {

namespace {
constexpr std::uint32_t SendBlockMax = 128;
constexpr std::uint8_t ReceiveAbort = 240; // counts from here on abort a Write
} // namespace

int TFileService::CmdRead(DriveContext* /*context*/, int hostFile, std::uint8_t code) {
    SendByte(code);
    ReceiveByte(); // carries nothing the host uses
    std::uint32_t wanted = Receive24();
    std::uint8_t block[SendBlockMax];
    while (wanted > 0) {
        const std::uint32_t n = std::min(wanted, SendBlockMax);
        const auto got = platform::FileRead(hostFile, block, n);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        SendByte(static_cast<std::uint8_t>(got));
        std::uint8_t sum = 0;
        for (std::int64_t i = 0; i < got; ++i) {
            SendByte(block[i]);
            sum = static_cast<std::uint8_t>(sum + block[i]);
        }
        SendByte(sum);
        if (ReceiveByte() != Frame::BlockTaken)
            return -1;
        wanted -= static_cast<std::uint32_t>(got);
    }
    SendByte(Frame::EndOfBlocks);
    return 0;
}

int TFileService::CmdWrite(DriveContext* context, int hostFile) {
    std::uint8_t reply = Frame::Write;
    std::uint8_t block[ReceiveAbort - 1];
    platform::TWriteRun run; // what a refused block restores the file to
    for (;;) {
        SendByte(reply);
        const std::uint8_t n = ReceiveByte();
        if (n >= ReceiveAbort)
            return -1;
        for (int i = 0; i < n; ++i)
            block[i] = ReceiveByte();
        std::uint8_t check = ReceiveByte();
        if (n == 0)
            return 0;
        for (int i = 0; i < n; ++i)
            check = static_cast<std::uint8_t>(check - block[i]);
        if (check != 0) {
            reply = Frame::BlockAgain; // dropped; the pocket computer sends it again
            continue;
        }
        if (RefusedReadOnly(context, "Write"))
            return -1;
        // A block refused leaves nothing of itself in the file.
        if (platform::FileWriteWhole(hostFile, block, n, run) != 0)
            return -1;
        reply = Frame::BlockTaken;
    }
}

} // namespace qevw
