// Short names for host names that the 8+3 packing cannot carry. A name that packs back to
// itself, and is the first so listed, keeps its packed bytes; every other entry is listed
// as BASE~N.EXT: the host name split at its last '.', blanks, dots and bytes 0x80 and up
// dropped, control bytes and '?', '*', '/', '\' made '_', letters upper-cased; EXT the
// first three characters of the extension, BASE the stem ("_" when empty) cut so that
// BASE~N takes at most 8; N the smallest number that no other listed name holds, given in
// listing order. The same listing always gives the same aliases.
//
// With a code page, the host name's bytes on the line are its code page bytes: they decide
// whether it fits, and a double-byte character stays whole in an alias.
//
// With a memory of the aliases (TAliasMemory), every listed name leads to one host name
// while that one is listed, in every listing of that directory: the host name that held
// the bytes first keeps them. A fitting name keeps its bytes unless another host name of
// the listing held them (as its own bytes or as its alias; a raw Shift-JIS name and the
// UTF-8 name of the same characters carry the same bytes): then it is a misfit. A host
// name that held an alias takes it again, and a new misfit takes the smallest number that
// no listed name and no name held in this directory in this run has.
#pragma once

#include "drives/DirEntry.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The aliases given in this run, by directory (so two drives on one directory, or a drive
// that comes back to one, see the same aliases). Drives on two threads share it.
class TAliasMemory {
public:
    using TPacked = std::array<char, PackedNameLength>;
    struct TDirectory {
        std::unordered_map<std::string, TPacked> byHostName;  // the alias each host name holds
        std::unordered_set<std::string> held;                 // every alias given, as 11 bytes
        std::unordered_map<std::string, std::string> fitting; // 11 bytes -> the host name
                                                              // listed under them as it packs
    };
    // Runs use(directory) under the memory's lock.
    template <typename Use> void With(const char* path, Use use) {
        std::lock_guard lock(FLock);
        use(FDirectories[path]);
    }

private:
    std::mutex FLock;
    std::map<std::string, TDirectory> FDirectories;
};

// One listing of a directory as its aliases see it: the cache's entries and the host
// names beside them.
struct TCachedNames {
    DirEntry* entries;
    THostName* hostNames;
    std::int32_t count;
    const char* path; // the directory listed: a memory holds its aliases by it
    std::int32_t codepage;
};

// Whether packed, as a host path names it under the drive, is hostName itself.
bool PacksBack(const char* packed, const char* hostName);

// Gives the freshly listed entries that need one their aliases, writing them into the
// entries' names and marking their host names as aliased; with memory, the aliases held in
// this run (see TAliasMemory).
void AssignAliases(const TCachedNames& listing, TAliasMemory* memory);

// The host name hostName, just made in the directory path under a name from the line, holds
// its line name (lineName, as it packs) for the run: a twin a later listing shows beside it
// gets an alias, though it may sort first. Nothing when the name does not fit or another
// host name holds those bytes.
void ClaimFittingName(TAliasMemory& memory, const char* path, const char* packed,
                      const char* hostName);

// The aliases one drive printed last, so that it prints them again only when they change.
class TPrintedAliases {
public:
    TPrintedAliases();
    ~TPrintedAliases();
    TPrintedAliases(const TPrintedAliases&) = delete;
    TPrintedAliases& operator=(const TPrintedAliases&) = delete;

    // Prints the listing's aliases on standard output when they differ from the set printed
    // last: " [ Aliases ] C: 2", then one " C|ALIAS.EXT|host name" line each. Bytes of a host
    // name that are no printable UTF-8 are written as \xNN, '\' as \\.
    void Report(char letter, const TCachedNames& listing);

private:
    struct TNames;
    bool SameAs(const TCachedNames& listing) const noexcept;
    std::unique_ptr<TNames> FNames;
};

// A listed name as a person reads it ("MYDOCU~1.TXT"): its characters in the code page when
// it converts, else its bytes with those that are no printable UTF-8 as \xNN.
std::string ListedNameText(std::int32_t codepage, const char* packed);

// One row of a drive's alias table: the listed name as ListedNameText gives it and the host
// name behind it.
struct TAlias {
    std::int32_t index; // position in the listing
    std::string listedName;
    std::string hostName;
};
// The listing's aliases in listing order.
std::vector<TAlias> AliasTable(const TCachedNames& listing);

// The alias a host name (in its line form; doubleByte when that is code page 932) is listed
// under when no other listed name holds BASE~1.EXT, packed.
std::string FirstAlias(const char* lineName, bool doubleByte);
