// The file service's command codes as the monitor names and decodes them, kept in this one
// table so that it can follow the protocol's own list.
#pragma once

#include <cstdint>

namespace qevw {

enum class TCommandClass : std::uint8_t { Unknown, Handle, Drive };

struct TCommandCode {
    TCommandClass Class;
    const char* Name; // the status text; Search, which shows none, by its own name
};

inline constexpr std::uint8_t CodeCreate = 0x20;
inline constexpr std::uint8_t CodeOpen = 0x21;
inline constexpr std::uint8_t CodeClose = 0x22;
inline constexpr std::uint8_t CodeRead = 0x23;
inline constexpr std::uint8_t CodeWrite = 0x24;
inline constexpr std::uint8_t CodeReadByte = 0x25;
inline constexpr std::uint8_t CodeWriteByte = 0x26;
inline constexpr std::uint8_t CodeVerify = 0x27;
inline constexpr std::uint8_t CodeReadWord = 0x28;
inline constexpr std::uint8_t CodeSeek = 0x29;
inline constexpr std::uint8_t CodeInformation = 0x2A;
inline constexpr std::uint8_t CodeAttribute = 0x2B;
inline constexpr std::uint8_t CodeSearch = 0x2C;
inline constexpr std::uint8_t CodeRename = 0x2D;
inline constexpr std::uint8_t CodeDelete = 0x2E;
inline constexpr std::uint8_t CodeDiskFree = 0x2F;
inline constexpr std::uint8_t CodeInitialize = 0x3F;

inline constexpr std::uint8_t ErrorReply = 0xFF;
inline constexpr int HandleSlots = 16;
inline constexpr int Drives = 3;

constexpr TCommandCode LookUpCommand(std::uint8_t code) {
    switch (code) {
    case CodeCreate:
        return {TCommandClass::Handle, "Create"};
    case CodeOpen:
        return {TCommandClass::Handle, "Open"};
    case CodeClose:
        return {TCommandClass::Handle, "Close"};
    case CodeRead:
        return {TCommandClass::Handle, "Read"};
    case CodeWrite:
        return {TCommandClass::Handle, "Write"};
    case CodeReadByte:
        return {TCommandClass::Handle, "Read Byte"};
    case CodeWriteByte:
        return {TCommandClass::Handle, "Write Byte"};
    case CodeVerify:
        return {TCommandClass::Handle, "Veryfy"};
    case CodeReadWord:
        return {TCommandClass::Handle, "Read Word"};
    case CodeSeek:
        return {TCommandClass::Handle, "Seek"};
    case CodeInformation:
        return {TCommandClass::Handle, "Infomation"};
    case CodeAttribute:
        return {TCommandClass::Drive, "Attribute"};
    case CodeSearch:
        return {TCommandClass::Drive, "Search"};
    case CodeRename:
        return {TCommandClass::Drive, "Rename"};
    case CodeDelete:
        return {TCommandClass::Drive, "Delete"};
    case CodeDiskFree:
        return {TCommandClass::Drive, "DiskFree"};
    case CodeInitialize:
        return {TCommandClass::Drive, "Command Initialize"};
    default:
        return {TCommandClass::Unknown, nullptr};
    }
}

// The block transfers, whose exchanges the monitor times block by block.
constexpr bool IsBlockTransfer(std::uint8_t code) {
    return code == CodeRead || code == CodeVerify || code == CodeWrite;
}

} // namespace qevw
