// What the file service tells about its work, as it happens: the status panels, the line
// monitor and its trace file listen here instead of reading the bytes again. Every event
// comes on the watcher thread and must not block; they come per command, per block and per
// line call, never per byte of a block.
#pragma once

#include "protocol/CommandTable.h"

#include <cstdint>

namespace protocol {

// The line call the service is in: waiting for the pocket computer, sending, or neither.
enum class TLineActivity : std::uint8_t { Receiving, Sending, Idle };

enum class TBlockDirection : std::uint8_t {
    ToPocket,   // Read, Veryfy: the host sent the block, the pocket computer answered
    FromPocket, // Write: the pocket computer sent the block, the host answers
};
enum class TBlockAnswer : std::uint8_t {
    Taken,   // the block arrived whole
    Again,   // its checksum failed: it comes again
    Refused, // the pocket computer answered anything else: the transfer ends
};

enum class TCommandEnd : std::uint8_t {
    Done,
    ErrorReply,   // the error byte went out
    TimeOut,      // a byte did not come in time; the command was abandoned
    UnknownFrame, // the frame named no command, slot or drive: nothing was answered
    LineLost,     // the line itself failed (a lost device, a port that closed)
};

// A command accepted for its handler.
struct TCommandStart {
    const TCommandInfo* Command;
    int Drive;
    int Slot;               // -1 for a drive command
    const char* Name;       // the packed name a Create or Open carries, else nullptr
    std::uint8_t Parameter; // Create's attribute, Open's access mode
};

class TFileServiceObserver {
public:
    virtual ~TFileServiceObserver() = default;
    virtual void LineActivity(TLineActivity /*activity*/) {}
    virtual void CommandBegan(const TCommandStart& /*start*/) {}
    // count: data bytes of the block. A ToPocket block is told with the pocket computer's
    // answer; a FromPocket block once the host has taken it or asked for it again, before
    // that answer goes out (a block the host refuses ends the command with an error reply).
    virtual void BlockMoved(TBlockDirection /*direction*/, std::uint8_t /*count*/,
                            TBlockAnswer /*answer*/) {}
    // A command that would change the host was refused: the drive is read-only.
    virtual void ReadOnlyRefused(int /*drive*/) {}
    // An Initialize named no directory the drive may take (none such, or outside its tree):
    // the drive keeps its directory, and the reply is the same as for one it took.
    virtual void DirectoryRefused(int /*drive*/) {}
    virtual void DirectoryChanged(int /*drive*/, const char* /*path*/) {}
    // Last of every frame; errorByte is what went out for an ErrorReply.
    virtual void CommandEnded(TCommandEnd /*end*/, std::uint8_t /*errorByte*/) {}
};

} // namespace protocol
