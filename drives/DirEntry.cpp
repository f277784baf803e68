/*
 * Rebuilds a terminated file name from a packed one by measuring its two fixed-width parts
 * separately, then joining them.
 */
#include "drives/DirEntry.h"

#include <cstring>

namespace {

// Length of a part up to its first blank.
std::size_t PartLength(const char* part, int size) noexcept {
    int n = 0;
    // A full part holds no blank, so size must end the scan.
    while (n < size && part[n] != ' ')
        ++n;
    return static_cast<std::size_t>(n);
}

} // namespace

std::size_t UnpackName(const char* packed, char (&out)[UnpackedNameCapacity]) {
    const std::size_t nameLength = PartLength(packed, NamePartLength);
    const std::size_t extLength = PartLength(packed + NamePartLength, ExtensionLength);
    std::memcpy(out, packed, nameLength);
    std::size_t length = nameLength;
    if (extLength > 0) {
        out[length++] = '.';
        std::memcpy(out + length, packed + NamePartLength, extLength);
        length += extLength;
    }
    // The longest name takes 8 + 1 + 3 = 12 characters, which leaves out[12] for the terminator.
    out[length] = '\0';
    return length;
}
