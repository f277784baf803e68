// The three process-wide drives, reset around every test, and helpers to fill their caches.
#pragma once

#include "drives/DriveContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class TDrivesTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static DriveContext* Drive(int index) { return DriveTable[index]; }

    static void SetPath(DriveContext* context, const std::string& path) {
        ASSERT_LT(path.size(), static_cast<std::size_t>(PathCapacity));
        std::memcpy(context->path, path.c_str(), path.size() + 1);
    }

    // Appends an entry with these exact 11 name bytes.
    static void AddEntry(DriveContext* context, const std::string& packed,
                         std::uint32_t attribute = faArchive) {
        ASSERT_EQ(packed.size(), static_cast<std::size_t>(PackedNameLength));
        DirEntry& entry = context->cache[static_cast<std::size_t>(context->count++)];
        std::memcpy(entry.name, packed.data(), PackedNameLength);
        entry.name[PackedNameLength] = '\0';
        entry.attribute = attribute;
    }

private:
    static void Reset() {
        for (DriveContext* context : DriveTable) {
            context->path[0] = '\0';
            context->tree[0] = '\0';
            context->count = 0;
            context->allocFailed = 0;
            if (context->cache == nullptr)
                context->cache.reset(new DirEntry[CacheCapacity]());
        }
        MaxFiles = CacheCapacity;
        FindAttribute = 0x33;
        DrivesConfined = false;
    }
};

// The directory as the drives hold it: symbolic links in the temporary path resolved.
inline std::string Canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : "";
    std::free(real);
    return result;
}
