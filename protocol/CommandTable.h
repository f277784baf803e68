// The file service's commands, once: each code with its kind, its name, whether the status
// panel shows it while it runs and what its frame carries past the code and the selector. The
// dispatcher, the monitor, qevpc and the pocket-side driver all read this table.
#pragma once

#include "protocol/FrameCodes.h"

#include <cstdint>

namespace protocol {

// Handle commands name one of the slots in their second byte, drive commands a drive.
enum class TCommandClass : std::uint8_t { Unknown, Handle, Drive };

// What the pocket computer sends after the code and the selector.
enum class TArguments : std::uint8_t {
    DriveModeName, // Create, Open: drive, attribute or access mode, the packed name
    Length,        // Read, Veryfy: a byte the host ignores, the 24-bit length
    Blocks,        // Write: blocks of count, data and sum, up to a count of 0
    None,          // Close, Read Byte, Read Word, DiskFree
    DataByte,      // Write Byte
    Seek,          // origin and 24-bit offset
    Sub,           // Infomation: which facts
    SubName,       // Attribute: sub and the packed name
    SubFromName,   // Search: sub, 16-bit start and the packed name
    TwoNames,      // Rename: from and to
    Name,          // Delete
    Path,          // Initialize: text up to a terminator
};

struct TCommandInfo {
    std::uint8_t Code;
    TCommandClass Class;
    const char* Name;
    bool OnPanel; // false: the panel keeps what it showed (Search)
    TArguments Arguments;
};

inline constexpr TCommandInfo CommandTable[] = {
    {Frame::Create, TCommandClass::Handle, "Create", true, TArguments::DriveModeName},
    {Frame::Open, TCommandClass::Handle, "Open", true, TArguments::DriveModeName},
    {Frame::Close, TCommandClass::Handle, "Close", true, TArguments::None},
    {Frame::Read, TCommandClass::Handle, "Read", true, TArguments::Length},
    {Frame::Write, TCommandClass::Handle, "Write", true, TArguments::Blocks},
    {Frame::ReadByte, TCommandClass::Handle, "Read Byte", true, TArguments::None},
    {Frame::WriteByte, TCommandClass::Handle, "Write Byte", true, TArguments::DataByte},
    {Frame::Verify, TCommandClass::Handle, "Veryfy", true, TArguments::Length},
    {Frame::ReadWord, TCommandClass::Handle, "Read Word", true, TArguments::None},
    {Frame::Seek, TCommandClass::Handle, "Seek", true, TArguments::Seek},
    {Frame::Information, TCommandClass::Handle, "Infomation", true, TArguments::Sub},
    {Frame::Attribute, TCommandClass::Drive, "Attribute", true, TArguments::SubName},
    {Frame::Search, TCommandClass::Drive, "Search", false, TArguments::SubFromName},
    {Frame::Rename, TCommandClass::Drive, "Rename", true, TArguments::TwoNames},
    {Frame::Delete, TCommandClass::Drive, "Delete", true, TArguments::Name},
    {Frame::DiskFree, TCommandClass::Drive, "DiskFree", true, TArguments::None},
    {Frame::Initialize, TCommandClass::Drive, "Command Initialize", true, TArguments::Path},
};

// The entry of a code, or nullptr for a code that names no command.
constexpr const TCommandInfo* LookUpCommand(std::uint8_t code) {
    for (const TCommandInfo& command : CommandTable)
        if (command.Code == code)
            return &command;
    return nullptr;
}

constexpr TCommandClass ClassOf(std::uint8_t code) {
    const TCommandInfo* command = LookUpCommand(code);
    return command != nullptr ? command->Class : TCommandClass::Unknown;
}

// A command's name for messages; a code that names none has none.
constexpr const char* CommandName(std::uint8_t code) {
    const TCommandInfo* command = LookUpCommand(code);
    return command != nullptr ? command->Name : nullptr;
}

// The block transfers, which move file data in checksummed blocks.
constexpr bool IsBlockTransfer(std::uint8_t code) {
    return code == Frame::Read || code == Frame::Verify || code == Frame::Write;
}

} // namespace protocol
