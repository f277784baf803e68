/*
 * Runs one host command at a time over the descriptor: a command method sends its code with a slot
 * or drive, reads the echo, sends what arguments there are and reads the answer that sets ok. Each
 * received byte passes through ReceiveByte into the running log, and Next also adds it to the
 * command's own reply. A refusal comes back as a result with ok false, while silence and line
 * failures are thrown. Bytes read ahead stay in the buffer between calls, so one exchange has to
 * be read to its end before the next begins.
 */
#include "tools/PocketDriver.h"

#include "protocol/FrameCodes.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace qevw::pocket {

namespace {
using Clock = std::chrono::steady_clock;

// Call it straight after the failed system call, since a later call may change errno.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Checked before a command's first byte goes out, so a bad argument never leaves the
// line in the middle of a frame.
void CheckName(const std::string& packed) {
    if (packed.size() != 11)
        throw std::invalid_argument("a packed name has 11 bytes: '" + packed + "'");
}
} // namespace

std::string PackName(const std::string& name) {
    std::string packed(11, ' ');
    // The last dot splits the name: "archive.tar.gz" gives base "archive.tar", cut to "archive.",
    // and extension "gz". A name whose last dot comes first, such as ".profile", has no extension
    // and goes into the base whole.
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // The count replaced equals the length put in, so the string stays 11 bytes and the unused
    // places keep their blanks.
    packed.replace(0, std::min<std::size_t>(base.size(), 8), base.substr(0, 8));
    packed.replace(8, std::min<std::size_t>(ext.size(), 3), ext.substr(0, 3));
    return packed;
}

TPocketDriver::TPocketDriver(int fd, std::chrono::milliseconds timeout)
    : FFd(fd), FTimeout(timeout) {}

// A write may take only part of the bytes, so done moves on by what was accepted and the loop
// sends the rest.
void TPocketDriver::Send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Met on a non-blocking descriptor whose output is full. Each such wait gets the whole
        // FTimeout, so it limits a single stall and not the Send as a whole.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{FFd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(FTimeout.count())) <= 0)
                throw EPocketTimeOut("the line takes no more bytes");
            continue;
        }
        if (n < 0)
            throw EPocketLineError(Errno("write"));
        done += static_cast<std::size_t>(n);
    }
}

void TPocketDriver::SendName(const std::string& packed) {
    // The command methods have checked their names before this point; the check here serves those
    // who call SendName directly.
    CheckName(packed);
    Send(std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()));
}

// Refills only when every buffered byte is taken. The buffer is emptied before Fill, so if Fill
// throws, the next call simply tries the line again.
std::uint8_t TPocketDriver::ReceiveByte() {
    if (FAt == FBuffer.size()) {
        FBuffer.clear();
        FAt = 0;
        Fill();
    }
    const std::uint8_t b = FBuffer[FAt++];
    FLog.push_back(b);
    return b;
}

// Takes whatever the line holds, at least one byte, within the time-out.
void TPocketDriver::Fill() {
    // Fixed once before the loop, so signals and early wake-ups do not lengthen the wait.
    const auto deadline = Clock::now() + FTimeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            throw EPocketTimeOut("no reply from the host");
        pollfd p{FFd, POLLIN, 0};
        // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and the added 1
        // makes poll sleep instead of spinning until the deadline.
        const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw EPocketLineError(Errno("poll"));
        if (r == 0)
            continue; // the deadline check above decides
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(FFd, chunk, sizeof chunk);
        if (n > 0) {
            // Overwriting is right only because ReceiveByte calls this with nothing left to take.
            FBuffer.assign(chunk, chunk + n);
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The hang-up flags are looked at only after the read has failed, so bytes that arrived
        // before the hang-up are still delivered.
        if (n == 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            throw EPocketLineError("the line hung up");
        throw EPocketLineError(Errno("read"));
    }
}

// If the time-out strikes part of the way, the bytes already taken are not returned but remain in
// the log.
TBytes TPocketDriver::Receive(std::size_t count) {
    TBytes out;
    out.reserve(count);
    while (out.size() < count)
        out.push_back(ReceiveByte());
    return out;
}

// Lends span to ReceiveByte as its time-out. A byte already buffered gives false at once, and that
// byte is consumed, so a later reply is read from the one after it.
bool TPocketDriver::Quiet(std::chrono::milliseconds span) {
    const auto saved = FTimeout;
    FTimeout = span;
    bool quiet = false;
    try {
        ReceiveByte();
    } catch (const EPocketTimeOut&) {
        quiet = true;
    }
    FTimeout = saved;
    return quiet;
}

// Bytes that are buffered but not yet taken are not in the log and turn up in a later one.
TBytes TPocketDriver::TakeLog() {
    TBytes out;
    out.swap(FLog);
    return out;
}

std::uint8_t TPocketDriver::Next(TBytes& reply) {
    const std::uint8_t b = ReceiveByte();
    reply.push_back(b);
    return b;
}

// Low byte first: 0x34 then 0x12 gives 0x1234. The reads are separate statements because the order
// of two calls inside one expression is not fixed.
std::uint16_t TPocketDriver::Next16(TBytes& reply) {
    const unsigned low = Next(reply);
    const unsigned high = Next(reply);
    return static_cast<std::uint16_t>(low | high << 8);
}

std::uint32_t TPocketDriver::Next24(TBytes& reply) {
    const std::uint32_t low = Next(reply);
    const std::uint32_t middle = Next(reply);
    const std::uint32_t high = Next(reply);
    return low | middle << 8 | high << 16;
}

// Create and Open: the host echoes after the selector, before it reads the rest.
TResult TPocketDriver::Create(std::uint8_t slot, std::uint8_t drive, std::uint8_t attribute,
                              const std::string& packed) {
    CheckName(packed);
    TResult r;
    Send({protocol::Frame::Create, slot});
    // The echo is kept in the reply but not compared; the byte after the name decides ok.
    Next(r.reply);
    Send({drive, attribute});
    SendName(packed);
    r.ok = Next(r.reply) == protocol::Frame::Create;
    return r;
}

TResult TPocketDriver::Open(std::uint8_t slot, std::uint8_t drive, std::uint8_t mode,
                            const std::string& packed) {
    CheckName(packed);
    TResult r;
    Send({protocol::Frame::Open, slot});
    Next(r.reply);
    Send({drive, mode});
    SendName(packed);
    r.ok = Next(r.reply) == protocol::Frame::Open;
    return r;
}

TResult TPocketDriver::Close(std::uint8_t slot) {
    TResult r;
    Send({protocol::Frame::Close, slot});
    Next(r.reply);
    r.ok = Next(r.reply) == protocol::Frame::Close;
    return r;
}

// The reply is read as three bytes, echo, count and data, even when the read failed, so nothing of
// it is left for the next command.
TByteResult TPocketDriver::ReadByteCommand(std::uint8_t code, std::uint8_t slot) {
    TByteResult r;
    Send({code, slot});
    Next(r.reply);
    r.count = Next(r.reply);
    r.data = Next(r.reply);
    // A failed read is a count of 0 followed by the error byte; the host sends 0x00 as
    // the meaningless data byte at the end of the file.
    r.ok = !(r.count == 0 && r.data == protocol::Frame::Refused);
    return r;
}

TByteResult TPocketDriver::ReadByte(std::uint8_t slot) {
    return ReadByteCommand(protocol::Frame::ReadByte, slot);
}
TByteResult TPocketDriver::ReadWord(std::uint8_t slot) {
    return ReadByteCommand(protocol::Frame::ReadWord, slot);
}

TByteResult TPocketDriver::WriteByte(std::uint8_t slot, std::uint8_t data) {
    TByteResult r;
    Send({protocol::Frame::WriteByte, slot});
    Next(r.reply);
    Send({data});
    // One byte serves as count or error. A count of 0 still gives ok, so callers must look at
    // count as well.
    r.count = Next(r.reply);
    r.ok = r.count != protocol::Frame::Refused;
    return r;
}

TSeekResult TPocketDriver::Seek(std::uint8_t slot, std::uint8_t origin, std::uint32_t offset) {
    TSeekResult r;
    Send({protocol::Frame::Seek, slot});
    Next(r.reply);
    // Low byte first, 24 bits: 0x012345 goes out as 45 23 01. Bits above the 24th are dropped.
    Send({origin, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(offset >> 16)});
    // Only the expected answer is followed by a position; reading on after another one would wait
    // for bytes until the time-out.
    if (Next(r.reply) != protocol::Frame::Seek)
        return r;
    r.position = Next24(r.reply);
    r.ok = true;
    return r;
}

TInformationResult TPocketDriver::Information(std::uint8_t slot, std::uint8_t sub) {
    TInformationResult r;
    Send({protocol::Frame::Information, slot});
    Next(r.reply);
    Send({sub});
    if (Next(r.reply) != protocol::Frame::Information)
        return r;
    // The length of the answer depends on sub: 7 bytes for 0, otherwise 12, the name and its
    // attribute.
    if (sub == 0) {
        r.accessMode = Next(r.reply);
        r.position = Next24(r.reply);
        r.length = Next24(r.reply);
    } else {
        for (int i = 0; i < 11; ++i)
            r.name.push_back(static_cast<char>(Next(r.reply)));
        r.attribute = Next(r.reply);
    }
    r.ok = true;
    return r;
}

TReadResult TPocketDriver::Read(std::uint8_t slot, std::uint32_t length, std::uint8_t code,
                                const std::function<std::uint8_t(std::size_t)>& ack) {
    TReadResult r;
    Send({code, slot});
    Next(r.reply);
    // The length follows the first byte low byte first, so 4096 goes as 00 10 00.
    Send({0x00, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16)});
    for (;;) {
        const std::uint8_t n = Next(r.reply);
        if (n == protocol::Frame::EndOfBlocks) {
            r.ok = true;
            return r;
        }
        if (n > 128)
            return r; // 0xFF: the error reply
        // The sum wraps at 256: data F0 and 20 add up to 0x110, so the checksum is 0x10.
        std::uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = Next(r.reply);
            r.data.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        // A wrong checksum is only noted; the data stays and the block is acknowledged unless ack
        // answers otherwise. ok can therefore be true with checksumsOk false, and callers need to
        // test both.
        if (Next(r.reply) != sum)
            r.checksumsOk = false;
        r.blocks.push_back(n);
        // The block is already counted, so ack gets its number from 0.
        const std::uint8_t answer = ack ? ack(r.blocks.size() - 1) : protocol::Frame::BlockTaken;
        Send({answer});
        if (answer != protocol::Frame::BlockTaken) {
            Next(r.reply); // the error reply ends the command
            return r;
        }
    }
}

TWriteResult TPocketDriver::Write(std::uint8_t slot, std::span<const std::uint8_t> data,
                                  const TWriteOptions& options) {
    if (options.blockSize < 1 || options.blockSize > 239)
        throw std::invalid_argument("a block holds 1 to 239 bytes");
    TWriteResult r;
    Send({protocol::Frame::Write, slot});
    // Here the first byte itself is compared, and no block is sent unless it matches.
    if (Next(r.reply) != protocol::Frame::Write)
        return r;
    std::size_t at = 0;
    std::size_t block = 0;
    bool corrupted = false; // the current block went out spoilt once already
    while (at < data.size()) {
        // 500 bytes in blocks of 239 go as 239, 239 and 22. Empty data skips the loop and sends
        // just the end block.
        const std::size_t n = std::min(options.blockSize, data.size() - at);
        TBytes out{static_cast<std::uint8_t>(n)};
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(data[at + i]);
            sum = static_cast<std::uint8_t>(sum + data[at + i]);
        }
        // The flag keeps the second try of a block honest. XOR with a non-zero value always
        // changes the sum, so the spoilt one can never match by chance.
        const bool spoil = !corrupted && options.corruptFirstTry.count(block) != 0;
        out.push_back(spoil ? static_cast<std::uint8_t>(sum ^ 0x5A) : sum);
        Send(out);
        const std::uint8_t answer = Next(r.reply);
        // at and block stay put, so the next round builds the same block again.
        if (answer == protocol::Frame::BlockAgain) {
            corrupted = true;
            ++r.resent;
            continue;
        }
        // Any other answer ends the command with ok false; blocksWritten tells how many blocks the
        // host had taken.
        if (answer != protocol::Frame::BlockTaken)
            return r;
        corrupted = false;
        at += n;
        ++block;
        ++r.blocksWritten;
    }
    // No answer is read after the end block; ok rests on the host having taken every block before
    // it.
    Send({protocol::Frame::EndOfBlocks, options.endChecksum});
    r.ok = true;
    return r;
}

TAttributeResult TPocketDriver::Attribute(std::uint8_t drive, std::uint8_t sub,
                                          const std::string& packed) {
    CheckName(packed);
    TAttributeResult r;
    Send({protocol::Frame::Attribute, drive});
    Next(r.reply);
    Send({sub});
    SendName(packed);
    if (Next(r.reply) != protocol::Frame::Attribute)
        return r;
    // Only sub 0 brings these 8 bytes, time before date; for other values the fields stay 0.
    if (sub == 0) {
        r.attribute = Next(r.reply);
        r.time = Next16(r.reply);
        r.date = Next16(r.reply);
        r.size = Next24(r.reply);
    }
    r.ok = true;
    return r;
}

TSearchResult TPocketDriver::Search(std::uint8_t drive, std::uint8_t sub, std::uint16_t start,
                                    const std::string& pattern) {
    CheckName(pattern);
    TSearchResult r;
    Send({protocol::Frame::Search, drive});
    Next(r.reply);
    Send({sub, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8)});
    SendName(pattern);
    const std::uint8_t answer = Next(r.reply);
    // ok is true here while found stays false, so callers must test found before using index or
    // name.
    if (answer == 0x02) {
        r.ok = true; // not found is no failure
        return r;
    }
    if (answer != protocol::Frame::Search)
        return r;
    r.index = Next16(r.reply);
    for (int i = 0; i < 11; ++i)
        r.name.push_back(static_cast<char>(Next(r.reply)));
    r.found = true;
    r.ok = true;
    return r;
}

TResult TPocketDriver::Rename(std::uint8_t drive, const std::string& from, const std::string& to) {
    CheckName(from);
    // Both names are checked ahead of the first byte, since the second goes out when the first is
    // already on the line.
    CheckName(to);
    TResult r;
    Send({protocol::Frame::Rename, drive});
    Next(r.reply);
    SendName(from);
    SendName(to);
    r.ok = Next(r.reply) == protocol::Frame::Rename;
    return r;
}

TResult TPocketDriver::Delete(std::uint8_t drive, const std::string& packed) {
    CheckName(packed);
    TResult r;
    Send({protocol::Frame::Delete, drive});
    Next(r.reply);
    SendName(packed);
    r.ok = Next(r.reply) == protocol::Frame::Delete;
    return r;
}

TDiskFreeResult TPocketDriver::DiskFree(std::uint8_t drive) {
    TDiskFreeResult r;
    Send({protocol::Frame::DiskFree, drive});
    Next(r.reply);
    // The free space follows only the expected answer; its three bytes can tell at most 0xFFFFFF.
    if (Next(r.reply) != protocol::Frame::DiskFree)
        return r;
    r.bytes = Next24(r.reply);
    r.ok = true;
    return r;
}

TResult TPocketDriver::Initialize(std::uint8_t drive, const std::string& text,
                                  std::uint8_t terminator) {
    TResult r;
    Send({protocol::Frame::Initialize, drive});
    Next(r.reply);
    TBytes out(text.begin(), text.end());
    // 126 characters go out as 127 bytes with the terminator, and 127 characters as they are
    // without one. An empty text sends the terminator alone.
    if (text.size() < 127)
        out.push_back(terminator);
    Send(out);
    r.ok = Next(r.reply) == protocol::Frame::Initialize;
    return r;
}

} // namespace qevw::pocket
