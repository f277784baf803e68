// A fresh set of the three drives for every test, and helpers to fill their caches.
#pragma once

#include "drives/DriveContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class TDrivesTest : public testing::Test {
protected:
    void SetUp() override {
        // Names byte for byte, each listing numbered on its own, every command allowed:
        // tests of the code page, the held aliases or read-only drives say so.
        Set.SetCodepage(0);
    }

    DriveContext* Drive(int index) const { return Set[index]; }

    static void SetPath(DriveContext* context, const std::string& path) {
        ASSERT_LT(path.size(), static_cast<std::size_t>(PathCapacity));
        std::memcpy(context->path, path.c_str(), path.size() + 1);
    }

    // Appends an entry with these exact 11 name bytes, listed as its name packs.
    static void AddEntry(DriveContext* context, const std::string& packed,
                         std::uint32_t attribute = faArchive) {
        AddAlias(context, packed, "", attribute);
        context->hostNames[static_cast<std::size_t>(context->count - 1)].aliased = false;
    }
    // Appends an entry listed under the alias packed for the host name hostName.
    static void AddAlias(DriveContext* context, const std::string& packed,
                         const std::string& hostName, std::uint32_t attribute = faArchive) {
        ASSERT_EQ(packed.size(), static_cast<std::size_t>(PackedNameLength));
        ASSERT_LT(hostName.size(), static_cast<std::size_t>(HostNameCapacity));
        const auto at = static_cast<std::size_t>(context->count++);
        DirEntry& entry = context->cache[at];
        std::memcpy(entry.name, packed.data(), PackedNameLength);
        entry.name[PackedNameLength] = '\0';
        entry.attribute = attribute;
        THostName& host = context->hostNames[at];
        std::memcpy(host.text, hostName.c_str(), hostName.size() + 1);
        host.aliased = true;
    }

    TDriveSet Set;
};

// The directory as the drives hold it: symbolic links in the temporary path resolved.
inline std::string Canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : "";
    std::free(real);
    return result;
}
