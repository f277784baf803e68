// The codes on the line: the first byte of each command frame (which the host echoes and
// repeats as its "done" reply), and the bytes of the block exchanges. One list for the
// dispatcher, the handlers, the pocket-side driver, qevpc and the monitor.
#pragma once

#include <cstdint>

namespace protocol::Frame {

// Handle commands: the second byte names one of the 16 slots.
inline constexpr std::uint8_t Create = 0x20;
inline constexpr std::uint8_t Open = 0x21;
inline constexpr std::uint8_t Close = 0x22;
inline constexpr std::uint8_t Read = 0x23;
inline constexpr std::uint8_t Write = 0x24;
inline constexpr std::uint8_t ReadByte = 0x25;
inline constexpr std::uint8_t WriteByte = 0x26;
inline constexpr std::uint8_t Verify = 0x27;
inline constexpr std::uint8_t ReadWord = 0x28;
inline constexpr std::uint8_t Seek = 0x29;
inline constexpr std::uint8_t Information = 0x2A;
// Drive commands: the second byte names the drive.
inline constexpr std::uint8_t Attribute = 0x2B;
inline constexpr std::uint8_t Search = 0x2C;
inline constexpr std::uint8_t Rename = 0x2D;
inline constexpr std::uint8_t Delete = 0x2E;
inline constexpr std::uint8_t DiskFree = 0x2F;
inline constexpr std::uint8_t Initialize = 0x3F;

// Block exchanges of Read, Verify and Write.
inline constexpr std::uint8_t BlockTaken = 0x20;  // the block arrived whole: the next one
inline constexpr std::uint8_t BlockAgain = 0x21;  // its checksum failed: send it again
inline constexpr std::uint8_t EndOfBlocks = 0x00; // a count of 0: no more blocks
// The reply of a command that failed.
inline constexpr std::uint8_t Refused = 0xFF;

} // namespace protocol::Frame
