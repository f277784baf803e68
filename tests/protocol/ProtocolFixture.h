// A file service over an in-memory line, with real temporary directories as A:, B:, C:.
#pragma once

#include "drives/DriveContext.h"
#include "protocol/FileService.h"
#include "protocol/MemoryLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace protocol {

// The panels' states as a failed expectation prints them.
inline void PrintTo(TLineStatus status, std::ostream* os) {
    static const char* const names[] = {"Idle", "Receiving", "Sending", "UnknownFrame",
                                        "OutOfMemory"};
    *os << names[static_cast<int>(status)];
}
inline void PrintTo(TCommandStatus status, std::ostream* os) {
    static const char* const names[] = {"Idle",     "Running",         "Failed",
                                        "TimedOut", "ReadingSettings", "WritingSettings"};
    *os << names[static_cast<int>(status.State)];
    if (status.State == TCommandState::Running)
        *os << " " << (CommandName(status.Code) != nullptr ? CommandName(status.Code) : "?");
}

} // namespace protocol

namespace qevw::test {

// The command panel's states a test expects.
inline constexpr protocol::TCommandStatus Running(std::uint8_t code) {
    return {protocol::TCommandState::Running, code};
}
inline constexpr protocol::TCommandStatus Failed{protocol::TCommandState::Failed};
inline constexpr protocol::TCommandStatus TimedOut{protocol::TCommandState::TimedOut};

using TBytes = std::vector<std::uint8_t>;

inline TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 11 bytes of a packed name, as written (must be 11 characters).
inline TBytes N(const char* packed) {
    const std::string s(packed);
    EXPECT_EQ(s.size(), 11u) << "packed name '" << s << "'";
    return TBytes(s.begin(), s.end());
}

// A block as the pocket computer or the host sends it: count, data, 8-bit sum.
inline TBytes Block(const TBytes& data) {
    std::uint8_t sum = 0;
    for (auto b : data)
        sum = static_cast<std::uint8_t>(sum + b);
    TBytes out{static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(sum);
    return out;
}

inline TBytes Pattern(std::size_t length, std::uint8_t seed = 0) {
    TBytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return out;
}

inline std::string Hex(const TBytes& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

// The window's part, and a listener that keeps the read-only refusals.
class TTestOwner : public protocol::TFileServiceOwner, public protocol::TFileServiceObserver {
public:
    explicit TTestOwner(protocol::TLine& line) : FLine(line) {}
    protocol::TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return Table; }
    void SetLineStatus(protocol::TLineStatus status) override {
        std::lock_guard lock(FLock);
        LatestLine = status;
        // Line activity comes twice per byte: long transfers keep only the latest.
        if (RecordLineActivity)
            LineStates.push_back(status);
    }
    void SetCommandStatus(protocol::TCommandStatus status) override {
        std::lock_guard lock(FLock);
        LatestCommand = status;
        CommandStates.push_back(status);
    }
    void SetDirectoryText(int drive, const char* text) override {
        std::lock_guard lock(FLock);
        Directory.emplace_back(drive, text);
    }
    void ReadOnlyRefused(int drive) override {
        std::lock_guard lock(FLock);
        ReadOnlyRefusals.push_back(drive);
    }
    // The last state each panel was told since the last ClearTexts, if any.
    std::optional<protocol::TLineStatus> LineStatus() {
        std::lock_guard lock(FLock);
        return LatestLine;
    }
    std::optional<protocol::TCommandStatus> CommandStatus() {
        std::lock_guard lock(FLock);
        return LatestCommand;
    }
    // Whether the command panel was told status at any time since the last ClearTexts.
    bool Showed(protocol::TCommandStatus status) {
        std::lock_guard lock(FLock);
        for (const protocol::TCommandStatus& told : CommandStates)
            if (told == status)
                return true;
        return false;
    }
    bool ShowedDirectory(int drive, const std::string& text) {
        std::lock_guard lock(FLock);
        for (const auto& [d, t] : Directory)
            if (d == drive && t == text)
                return true;
        return false;
    }
    void ClearTexts() {
        std::lock_guard lock(FLock);
        LineStates.clear();
        CommandStates.clear();
        Directory.clear();
        LatestLine.reset();
        LatestCommand.reset();
    }

    OpenFileTable Table;
    std::vector<int> ReadOnlyRefusals; // the drive of each refusal, in order
    bool RecordLineActivity = true;
    std::mutex FLock;
    std::optional<protocol::TLineStatus> LatestLine;
    std::optional<protocol::TCommandStatus> LatestCommand;
    std::vector<protocol::TLineStatus> LineStates;
    std::vector<protocol::TCommandStatus> CommandStates;
    std::vector<std::pair<int, std::string>> Directory;

private:
    protocol::TLine& FLine;
};

// Makes three fresh directories under one temporary root and maps A:, B:, C: to them.
class TDrives {
public:
    TDrives();
    ~TDrives();
    TDrives(const TDrives&) = delete;
    TDrives& operator=(const TDrives&) = delete;

    std::filesystem::path Root;
    std::filesystem::path Dir[DriveCount];
    TDriveSet Set; // A:, B:, C: on Dir

    void Write(int drive, const std::string& name, const TBytes& data) const;
    void Write(int drive, const std::string& name, const std::string& text) const {
        Write(drive, name, TBytes(text.begin(), text.end()));
    }
    TBytes Read(int drive, const std::string& name) const;
    bool Exists(int drive, const std::string& name) const;
};

class TServiceTest : public ::testing::Test {
protected:
    TServiceTest() : Owner(Line), Service(Owner, Access, Drives.Set) {
        Service.AddObserver(Owner);
        Service.SetPause([this](std::chrono::milliseconds span) {
            EXPECT_EQ(span.count(), 100);
            ++Pauses;
        });
    }
    ~TServiceTest() override;

    // Feeds the request, serves one command and gives what the host sent.
    TBytes Serve(const TBytes& request) {
        Line.Feed(request);
        Service.CommCommReceive(nullptr, static_cast<int>(request.size()));
        return Line.Take();
    }
    // Serves one request and checks the reply and that the request was used up.
    void Expect(const TBytes& request, const TBytes& reply) {
        EXPECT_EQ(Hex(Serve(request)), Hex(reply)) << "request " << Hex(request);
        EXPECT_EQ(Line.Pending(), 0u) << "request " << Hex(request);
    }
    void Rescan() { RescanAllDrives(Drives.Set); }

    TDrives Drives;
    protocol::TMemoryLine Line;
    TTestOwner Owner;
    protocol::TDriveAccess Access;
    protocol::TFileService Service;
    int Pauses = 0;
};

} // namespace qevw::test
