// Short names for host names that the 8+3 packing cannot carry. A name that packs back to
// itself, and is the first so listed, keeps its packed bytes; every other entry is listed
// as BASE~N.EXT: the host name split at its last '.', blanks, dots and bytes 0x80 and up
// dropped, control bytes and '?', '*', '/', '\' made '_', letters upper-cased; EXT the
// first three characters of the extension, BASE the stem ("_" when empty) cut so that
// BASE~N takes at most 8; N the smallest number that no other listed name holds, given in
// listing order. The same listing always gives the same aliases.
#pragma once

#include "drives/DriveContext.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether packed, as a host path names it under the drive, is hostName itself.
bool PacksBack(const char* packed, const char* hostName);

// Gives the freshly scanned entries of the drive that need one their aliases, writing them
// into the entries' names and marking their host names as aliased.
void AssignAliases(DriveContext* context);

// Prints the drive's aliases on standard output when they differ from the set it printed
// for that drive last: " [ Aliases ] C: 2", then one " C|ALIAS.EXT|host name" line each.
// Bytes of a host name that are no printable UTF-8 are written as \xNN, '\' as \\.
void ReportAliases(const DriveContext* context);

// One row of a drive's alias table: the listed name as a file name ("MYDOCU~1.TXT") and the
// host name behind it.
struct TAlias {
    std::int32_t index; // position in the listing
    std::string listedName;
    std::string hostName;
};
// The drive's aliases in listing order. Read under the same rule as the cache itself: not
// while the drive is being rescanned.
std::vector<TAlias> GetAliasTable(const DriveContext* context);
