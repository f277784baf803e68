// Plays the pocket computer's side of the file service over a file descriptor (a
// serial port, or the master of a pseudo-terminal): sends command frames, carries the
// exchanges through, and reads every reply with a deadline. It keeps every byte the
// host sent for a command, so callers can compare exchanges byte for byte.
#pragma once

#include "protocol/FrameCodes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qevw::pocket {

using TBytes = std::vector<std::uint8_t>;

// No byte (or not enough) came from the host before the deadline.
class EPocketTimeOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The line itself failed (read or write error, hang-up).
class EPocketLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 11-byte blank-padded form of a host-style name: "readme.txt" -> "readme  txt".
// Longer parts are cut to 8 and 3 characters.
std::string PackName(const std::string& name);

struct TResult {
    bool ok = false;
    TBytes reply; // every byte the host sent for the command, the echo included
};
struct TByteResult : TResult {
    std::uint8_t count = 0; // Read Byte, Read Word: 1 or 0 at end of file; Write Byte: written
    std::uint8_t data = 0;
};
struct TSeekResult : TResult {
    std::uint32_t position = 0;
};
struct TInformationResult : TResult {
    std::uint8_t accessMode = 0; // sub-function 0
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    std::string name; // sub-function 1
    std::uint8_t attribute = 0;
};
struct TReadResult : TResult {
    TBytes data;
    std::vector<std::size_t> blocks; // data bytes of each block
    bool checksumsOk = true;
};
struct TWriteResult : TResult {
    std::size_t blocksWritten = 0;
    std::size_t resent = 0; // blocks sent again after the host's BlockAgain
};
struct TAttributeResult : TResult {
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;
};
struct TSearchResult : TResult {
    bool found = false;
    std::uint16_t index = 0;
    std::string name;
};
struct TDiskFreeResult : TResult {
    std::uint32_t bytes = 0;
};

struct TWriteOptions {
    std::size_t blockSize = 239;           // 1..239
    std::set<std::size_t> corruptFirstTry; // block numbers sent once with a wrong checksum
    std::uint8_t endChecksum = 0x00;       // the byte after the empty end block
};

class TPocketDriver {
public:
    // fd stays the caller's. Every reply byte must come within timeout of the last.
    explicit TPocketDriver(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(3));

    void SetTimeout(std::chrono::milliseconds timeout) { FTimeout = timeout; }

    // Raw line access.
    void Send(std::span<const std::uint8_t> bytes);
    void Send(std::initializer_list<std::uint8_t> bytes) {
        Send(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }
    void SendName(const std::string& packed); // exactly 11 bytes
    std::uint8_t ReceiveByte();
    TBytes Receive(std::size_t count);
    // True when nothing arrives within span (a byte that does arrive is kept in the log).
    bool Quiet(std::chrono::milliseconds span);
    // All bytes received since the last TakeLog.
    TBytes TakeLog();

    // Handle commands.
    TResult Create(std::uint8_t slot, std::uint8_t drive, std::uint8_t attribute,
                   const std::string& packed);
    TResult Open(std::uint8_t slot, std::uint8_t drive, std::uint8_t mode,
                 const std::string& packed);
    TResult Close(std::uint8_t slot);
    TByteResult ReadByte(std::uint8_t slot);
    TByteResult ReadWord(std::uint8_t slot);
    TByteResult WriteByte(std::uint8_t slot, std::uint8_t data);
    TSeekResult Seek(std::uint8_t slot, std::uint8_t origin, std::uint32_t offset);
    TInformationResult Information(std::uint8_t slot, std::uint8_t sub);
    // Read (0x23) or Veryfy (0x27). ack gives the answer to block n (0x20 goes on).
    TReadResult Read(std::uint8_t slot, std::uint32_t length,
                     std::uint8_t code = protocol::Frame::Read,
                     const std::function<std::uint8_t(std::size_t)>& ack = {});
    TWriteResult Write(std::uint8_t slot, std::span<const std::uint8_t> data,
                       const TWriteOptions& options = {});
    // Drive commands.
    TAttributeResult Attribute(std::uint8_t drive, std::uint8_t sub, const std::string& packed);
    TSearchResult Search(std::uint8_t drive, std::uint8_t sub, std::uint16_t start,
                         const std::string& pattern);
    TResult Rename(std::uint8_t drive, const std::string& from, const std::string& to);
    TResult Delete(std::uint8_t drive, const std::string& packed);
    TDiskFreeResult DiskFree(std::uint8_t drive);
    TResult Initialize(std::uint8_t drive, const std::string& text, std::uint8_t terminator = 0x0D);

private:
    std::uint8_t Next(TBytes& reply);
    std::uint16_t Next16(TBytes& reply);
    std::uint32_t Next24(TBytes& reply);
    TByteResult ReadByteCommand(std::uint8_t code, std::uint8_t slot);

    void Fill();

    int FFd;
    std::chrono::milliseconds FTimeout;
    TBytes FLog;
    TBytes FBuffer; // read from the line, not yet taken
    std::size_t FAt = 0;
};

} // namespace qevw::pocket
