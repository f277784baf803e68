#include "app/desktop/StatusWords.h"

#include "protocol/CommandTable.h"

const char* LineStatusWords(qevw::TLineStatus status) {
    switch (status) {
    case qevw::TLineStatus::Idle:
        return "  ";
    case qevw::TLineStatus::Receiving:
        return "sr";
    case qevw::TLineStatus::Sending:
        return "sw";
    case qevw::TLineStatus::UnknownFrame:
        return "UnKnown Command";
    case qevw::TLineStatus::OutOfMemory:
        return "Not enough Memory";
    }
    return "";
}

const char* CommandStatusWords(qevw::TCommandStatus status) {
    switch (status.State) {
    case qevw::TCommandState::Idle:
        return "";
    case qevw::TCommandState::Running: {
        // A running command is shown by its name in the command table.
        const char* name = qevw::CommandName(status.Code);
        return name != nullptr ? name : "";
    }
    case qevw::TCommandState::Failed:
        return "Command Error!";
    case qevw::TCommandState::TimedOut:
        return "Time Out";
    case qevw::TCommandState::ReadingSettings:
        return "環境ファイルを読み込み";
    case qevw::TCommandState::WritingSettings:
        return "環境ファイルを書き込み";
    }
    return "";
}
