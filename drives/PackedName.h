// Matching of 11-byte packed names against a drive's cache, and host paths built from them.
#pragma once

#include "drives/DriveContext.h"

#include <cstddef>
#include <cstdint>

// Index of the first entry at or after start that matches pattern ('?' matches any byte),
// passing over hidden entries when skipHidden is nonzero; -1 when there is none. With the
// drives' ignoreCase on, a name without '?' that matches nothing exactly is tried once more
// without regard to ASCII case; a pattern with '?' is matched without regard to case at
// once. A negative start (a start word of 0x8000 or more) lies beyond every list and finds nothing.
// A drive without its cache finds nothing, in either direction.
std::int32_t FindForward(const DriveContext* context, std::int32_t start, const char* pattern,
                         std::uint8_t skipHidden);
// As FindForward, searching down from start; a start at or beyond count finds nothing.
std::int32_t FindBackward(const DriveContext* context, std::int32_t start, const char* pattern,
                          std::uint8_t skipHidden);
// The entry listed under exactly these 11 bytes ('?' is a byte like any other here), or,
// with ignoreCase on, the first one listed under them without regard to case; -1 for none.
std::int32_t FindListedEntry(const DriveContext* context, const char* name);
// The host path of name under the drive's directory, or nullptr. A listed name (exactly,
// or with ignoreCase on without regard to case) gives its entry's file: the host name behind
// an alias, else the name as the entry lists it. Any other name gives the path it spells;
// with checkExists it must match a listed entry as a pattern, and with aliases on it must
// not spell the file of a listed entry whose listed name it does not match as a pattern ('?'
// any byte; without regard to case with ignoreCase on). A name in the drive's code page
// stands for its UTF-8 host name. The result stays valid until the next call of the same
// kind on the same drive (one area for checked results, one for unchecked), so a caller can
// hold one of each. A name that could leave the drive's directory yields no path.
const char* BuildHostPath(const DriveContext* context, const char* name, bool checkExists);
