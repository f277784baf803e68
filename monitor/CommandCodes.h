// The file service's command codes as the monitor names and decodes them, over the
// protocol's own list.
#pragma once

#include "protocol/FrameCodes.h"

#include <cstdint>

namespace qevw {

// Unknown is 0, so a value-initialized TCommandCode is unknown too.
enum class TCommandClass : std::uint8_t { Unknown, Handle, Drive };

// Name points to a string literal, so it needs no release and stays valid for the whole run. It is
// null when Class is Unknown and must be tested before it is printed.
struct TCommandCode {
    TCommandClass Class;
    const char* Name; // the status text; Search, which shows none, by its own name
};

// These are aliases: the values live in Frame alone, and a change there reaches the monitor
// without an edit here. Two commands given the same value would not compile, because LookUpCommand
// would have a duplicate case label.
inline constexpr std::uint8_t CodeCreate = Frame::Create;
inline constexpr std::uint8_t CodeOpen = Frame::Open;
inline constexpr std::uint8_t CodeClose = Frame::Close;
inline constexpr std::uint8_t CodeRead = Frame::Read;
inline constexpr std::uint8_t CodeWrite = Frame::Write;
inline constexpr std::uint8_t CodeReadByte = Frame::ReadByte;
inline constexpr std::uint8_t CodeWriteByte = Frame::WriteByte;
inline constexpr std::uint8_t CodeVerify = Frame::Verify;
inline constexpr std::uint8_t CodeReadWord = Frame::ReadWord;
inline constexpr std::uint8_t CodeSeek = Frame::Seek;
inline constexpr std::uint8_t CodeInformation = Frame::Information;
inline constexpr std::uint8_t CodeAttribute = Frame::Attribute;
inline constexpr std::uint8_t CodeSearch = Frame::Search;
inline constexpr std::uint8_t CodeRename = Frame::Rename;
inline constexpr std::uint8_t CodeDelete = Frame::Delete;
inline constexpr std::uint8_t CodeDiskFree = Frame::DiskFree;
inline constexpr std::uint8_t CodeInitialize = Frame::Initialize;

inline constexpr std::uint8_t ErrorReply = Frame::Refused;
inline constexpr int HandleSlots = 16;
inline constexpr int Drives = 3;

// Being constexpr, it can also be used in constant expressions. A code added to the list above
// needs its own case here, or it is reported as Unknown.
constexpr TCommandCode LookUpCommand(std::uint8_t code) {
    switch (code) {
    // Create and Open count as Handle commands although their frames carry a drive as well, in the
    // byte after the selector (see DecodeCommand).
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
        // Any byte may turn up on the line, so an unlisted code is an ordinary result and not an
        // error; the null name leaves it to the caller how to show it.
        return {TCommandClass::Unknown, nullptr};
    }
}

// The block transfers, whose exchanges the monitor times block by block.
constexpr bool IsBlockTransfer(std::uint8_t code) {
    // ReadByte, WriteByte and ReadWord move data as well but are not block transfers, so they give
    // false here.
    return code == CodeRead || code == CodeVerify || code == CodeWrite;
}

} // namespace qevw
