// The pocket computer's 16 file handles.
#pragma once

#include "drives/DriveContext.h"

#include <cstdint>

struct OpenFileSlot {
    std::int32_t hostFile = -1; // host descriptor; -1 marks a closed slot
    std::int32_t driveIndex = 0;
    std::int32_t accessMode = 0; // 1 read, 2 write, 3 both; 0 until first opened
    char fileName[PackedNameLength] = {};
};

inline constexpr int OpenFileCount = 16;

struct OpenFileTable {
    OpenFileSlot Slot[OpenFileCount]; // not "slots": a keyword of the desktop toolkit

    OpenFileSlot& operator[](int index) { return Slot[index]; }
    const OpenFileSlot& operator[](int index) const { return Slot[index]; }
};
