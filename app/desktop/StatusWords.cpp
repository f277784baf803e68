/*
 * Turns the state of the line and of the running command into the short texts of the status bar.
 * Both functions only pick a constant or a name from the command table, so callers get a pointer
 * they don't free.
 */
#include "app/desktop/StatusWords.h"

#include "protocol/CommandTable.h"

const char* LineStatusWords(protocol::TLineStatus status) {
    switch (status) {
    case protocol::TLineStatus::Idle:
        return "  ";
    case protocol::TLineStatus::Receiving:
        return "sr";
    case protocol::TLineStatus::Sending:
        return "sw";
    case protocol::TLineStatus::UnknownFrame:
        return "UnKnown Command";
    case protocol::TLineStatus::OutOfMemory:
        return "Not enough Memory";
    }
    // Reached only by a value outside the listed cases, so the caller never gets a null pointer.
    return "";
}

const char* CommandStatusWords(protocol::TCommandStatus status) {
    switch (status.State) {
    case protocol::TCommandState::Idle:
        return "";
    case protocol::TCommandState::Running: {
        // A running command is shown by its name in the command table.
        const char* name = protocol::CommandName(status.Code);
        // A null name would be a bad pointer for callers that read the result as text.
        return name != nullptr ? name : "";
    }
    case protocol::TCommandState::Failed:
        return "Command Error!";
    case protocol::TCommandState::TimedOut:
        return "Time Out";
    case protocol::TCommandState::ReadingSettings:
        return "環境ファイルを読み込み";
    case protocol::TCommandState::WritingSettings:
        return "環境ファイルを書き込み";
    }
    return "";
}
