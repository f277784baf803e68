#include "drives/NameAliases.h"

#include "host/CodePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

// BASE~1 leaves six characters for BASE; a larger N leaves fewer.
constexpr std::size_t LongestBase = NamePartLength - 2;

bool IsDotOrDotDot(const char* name) noexcept {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The listed names of one drive, for telling at once whether a name is taken. Holds
// pointers to the names in the cache; lives on the stack of one rescan.
class TNameSet {
public:
    TNameSet() { std::fill(std::begin(FSlots), std::end(FSlots), nullptr); }
    bool Contains(const char* name) const noexcept { return FSlots[Find(name)] != nullptr; }
    // False when the name was there already.
    bool Insert(const char* name) noexcept {
        const std::size_t at = Find(name);
        if (FSlots[at] != nullptr)
            return false;
        FSlots[at] = name;
        return true;
    }

private:
    // Four times the most names a drive lists: probes stay short and end at a free slot.
    static constexpr std::size_t SlotCount = 4 * CacheCapacity;
    std::size_t Find(const char* name) const noexcept {
        std::uint32_t hash = 2166136261u; // FNV-1a
        for (int i = 0; i < PackedNameLength; ++i)
            hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
        std::size_t at = hash % SlotCount;
        while (FSlots[at] != nullptr && std::memcmp(FSlots[at], name, PackedNameLength) != 0)
            at = (at + 1) % SlotCount;
        return at;
    }
    const char* FSlots[SlotCount];
};

// One character of an alias, or none (0) for a character that is dropped.
char AliasCharacter(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '.' || b >= 0x80)
        return 0;
    if (b < 0x20 || b == 0x7F || b == '?' || b == '*' || b == '/' || b == '\\')
        return '_';
    if (b >= 'a' && b <= 'z')
        return static_cast<char>(b - 'a' + 'A');
    return c;
}

// Cleans [from, to) into out, keeping at most limit bytes; gives their number. With
// doubleByte (a name in code page 932) a double-byte character is kept whole, its trail byte
// as it is ('\\' and '|' among them), or left out whole where it would not fit; half-width
// katakana are kept.
std::size_t CleanPart(const char* from, const char* to, char* out, std::size_t limit,
                      bool doubleByte) noexcept {
    std::size_t n = 0;
    for (const char* p = from; p < to && n < limit; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (doubleByte && host::IsLeadByte(b) && p + 1 < to) {
            if (n + 2 > limit)
                break;
            out[n++] = p[0];
            out[n++] = p[1];
            ++p;
        } else if (doubleByte && b >= 0xA1 && b <= 0xDF) {
            out[n++] = *p;
        } else if (const char c = AliasCharacter(*p)) {
            out[n++] = c;
        }
    }
    return n;
}

// How many of the first bytes of text keep whole characters, at most limit.
std::size_t WholeCharacters(const char* text, std::size_t length, std::size_t limit,
                            bool doubleByte) noexcept {
    if (!doubleByte)
        return std::min(length, limit);
    std::size_t n = 0;
    while (n < length) {
        const std::size_t width = host::IsLeadByte(static_cast<unsigned char>(text[n])) ? 2 : 1;
        if (n + width > limit)
            break;
        n += width;
    }
    return n;
}

// The parts of a host name that its aliases are made of.
struct TAliasParts {
    char base[LongestBase];
    std::size_t baseLength;
    char ext[ExtensionLength];
    std::size_t extLength;

    bool doubleByte;

    // name: the host name as the line carries it; doubleByte when that is code page 932.
    TAliasParts(const char* name, bool doubleByte_) noexcept : doubleByte(doubleByte_) {
        const char* end = name + std::strlen(name);
        const char* dot = std::strrchr(name, '.');
        const char* stemEnd = dot != nullptr ? dot : end;
        baseLength = CleanPart(name, stemEnd, base, LongestBase, doubleByte);
        if (baseLength == 0)
            base[baseLength++] = '_';
        extLength = dot != nullptr ? CleanPart(dot + 1, end, ext, ExtensionLength, doubleByte) : 0;
    }

    bool operator==(const TAliasParts& other) const noexcept {
        return doubleByte == other.doubleByte && baseLength == other.baseLength &&
               extLength == other.extLength && std::memcmp(base, other.base, baseLength) == 0 &&
               std::memcmp(ext, other.ext, extLength) == 0;
    }

    // BASE~N.EXT, packed.
    void Pack(unsigned n, char* out) const noexcept {
        char number[NamePartLength];
        std::size_t tail = 0;
        do {
            number[NamePartLength - 1 - tail++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0 && tail < NamePartLength - 1);
        number[NamePartLength - 1 - tail++] = '~';
        const std::size_t keep =
            WholeCharacters(base, baseLength, NamePartLength - tail, doubleByte);
        std::memset(out, ' ', PackedNameLength);
        std::memcpy(out, base, keep);
        std::memcpy(out + keep, number + NamePartLength - tail, tail);
        std::memcpy(out + NamePartLength, ext, extLength);
    }
};

// Writes text to out with every byte that is no printable UTF-8 as \xNN, '\' as \\.
void EscapeName(const char* text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned char b = *p;
        std::size_t length = 0;
        if (b >= 0x20 && b < 0x7F && b != '\\')
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            length = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            length = 4;
        bool valid = length > 0;
        for (std::size_t i = 1; valid && i < length; ++i)
            valid = (p[i] & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points beyond U+10FFFF are not text.
        if (valid && length == 3)
            valid = !(b == 0xE0 && p[1] < 0xA0) && !(b == 0xED && p[1] >= 0xA0);
        if (valid && length == 4)
            valid = !(b == 0xF0 && p[1] < 0x90) && !(b == 0xF4 && p[1] >= 0x90);
        if (valid) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += b == '\\' ? "\\\\" : hex;
        ++p;
    }
}

// The host name behind entry index of the listing when it is listed under an alias.
const char* AliasedName(const TCachedNames& listing, std::int32_t index) noexcept {
    if (listing.entries == nullptr || listing.hostNames == nullptr || index < 0 ||
        index >= std::min(listing.count, CacheCapacity))
        return nullptr;
    const THostName& hostName = listing.hostNames[static_cast<std::size_t>(index)];
    return hostName.aliased ? hostName.text : nullptr;
}

} // namespace

std::string ListedNameText(std::int32_t codepage, const char* packed) {
    char listedName[UnpackedNameCapacity];
    const std::size_t length = UnpackName(packed, listedName);
    std::string text;
    if (!host::LineTextForDisplay(codepage, {listedName, length}, text))
        EscapeName(listedName, text);
    return text;
}

bool PacksBack(const char* packed, const char* hostName) {
    char fileName[UnpackedNameCapacity];
    UnpackName(packed, fileName);
    return std::strcmp(fileName, hostName) == 0;
}

namespace {

// Gives the entries marked aliased their aliases: those of the listing's own numbering, or
// with a memory, the ones their host names hold and fresh numbers past every held alias.
void NumberAliases(const TCachedNames& listing, std::int32_t count, TNameSet& listed,
                   TAliasMemory::TDirectory* memory) {
    bool numbered[CacheCapacity] = {};
    if (memory != nullptr) {
        // A host name that holds an alias takes it again, unless a fitting name has it now.
        for (std::int32_t i = 0; i < count; ++i) {
            const THostName& hostName = listing.hostNames[static_cast<std::size_t>(i)];
            if (!hostName.aliased)
                continue;
            const auto held = memory->byHostName.find(hostName.text);
            if (held == memory->byHostName.end() || listed.Contains(held->second.data()))
                continue;
            DirEntry& entry = listing.entries[static_cast<std::size_t>(i)];
            std::memcpy(entry.name, held->second.data(), PackedNameLength);
            listed.Insert(entry.name);
            numbered[i] = true;
        }
    }
    const auto taken = [&](const char* alias) {
        const std::string bytes(alias, PackedNameLength);
        return listed.Contains(alias) || (memory != nullptr && (memory->held.count(bytes) != 0 ||
                                                                memory->fitting.count(bytes) != 0));
    };
    // Names sort together, so equal parts mostly follow each other; every number below the
    // one the last of them took was taken then and still is.
    TAliasParts last("", false);
    unsigned lastNumber = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        DirEntry& entry = listing.entries[static_cast<std::size_t>(i)];
        const THostName& hostName = listing.hostNames[static_cast<std::size_t>(i)];
        if (!hostName.aliased || numbered[i])
            continue;
        const TAliasParts parts(hostName.line, hostName.converted);
        unsigned n = parts == last ? lastNumber + 1 : 1;
        char alias[PackedNameLength];
        // At most CacheCapacity names are listed, and each held alias blocks one number.
        for (;; ++n) {
            parts.Pack(n, alias);
            if (!taken(alias))
                break;
        }
        std::memcpy(entry.name, alias, PackedNameLength);
        listed.Insert(entry.name);
        if (memory != nullptr) {
            TAliasMemory::TPacked packed;
            std::memcpy(packed.data(), alias, PackedNameLength);
            memory->byHostName[hostName.text] = packed;
            memory->held.insert(std::string(alias, PackedNameLength));
        }
        last = parts;
        lastNumber = n;
    }
}

} // namespace

namespace {

// A host name of a character the code page lacks: its UTF-8 bytes would show as other
// characters on the pocket computer, so it takes an alias as a name too long does.
bool LacksCodePage(const TCachedNames& listing, const THostName& hostName) noexcept {
    return listing.codepage != host::CodepageBytes && !hostName.converted &&
           host::IsUtf8BeyondAscii(hostName.text);
}

// The host names of one listing, and the aliases those of them hold from earlier listings.
struct TPresent {
    std::unordered_set<std::string_view> hostNames;
    std::unordered_set<std::string> aliases;
    TPresent(const TCachedNames& listing, std::int32_t count,
             const TAliasMemory::TDirectory& memory) {
        for (std::int32_t i = 0; i < count; ++i) {
            const char* name = listing.hostNames[static_cast<std::size_t>(i)].text;
            hostNames.insert(name);
            const auto alias = memory.byHostName.find(name);
            if (alias != memory.byHostName.end())
                aliases.insert(std::string(alias->second.data(), PackedNameLength));
        }
    }
};

// Whether the fitting entry keeps its bytes: with a memory, unless another host name of
// this listing held them first, as its own or as its alias (recording that this one holds
// them now).
bool HoldsItsBytes(const DirEntry& entry, const THostName& hostName,
                   TAliasMemory::TDirectory* memory, const TPresent* present) {
    if (memory == nullptr || present == nullptr)
        return true;
    const std::string bytes(entry.name, PackedNameLength);
    const auto alias = memory->byHostName.find(hostName.text);
    const bool ownAlias = alias != memory->byHostName.end() &&
                          std::memcmp(alias->second.data(), entry.name, PackedNameLength) == 0;
    if (!ownAlias && present->aliases.count(bytes) != 0)
        return false;
    const auto [holder, added] = memory->fitting.emplace(bytes, hostName.text);
    if (added || holder->second == hostName.text)
        return true;
    if (present->hostNames.count(holder->second) != 0)
        return false;
    holder->second = hostName.text; // the one that held them is gone
    return true;
}

// Names that pack back to themselves keep their bytes, the first of equal ones winning, or
// with a memory, the host name that held them first; "." and ".." always keep theirs.
void MarkMisfits(const TCachedNames& listing, std::int32_t count, TNameSet& listed,
                 TAliasMemory::TDirectory* memory) {
    const std::unique_ptr<TPresent> present =
        memory != nullptr ? std::make_unique<TPresent>(listing, count, *memory) : nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        DirEntry& entry = listing.entries[static_cast<std::size_t>(i)];
        THostName& hostName = listing.hostNames[static_cast<std::size_t>(i)];
        if (IsDotOrDotDot(hostName.text)) {
            hostName.aliased = !listed.Insert(entry.name);
            continue;
        }
        const bool keeps = PacksBack(entry.name, hostName.line) &&
                           !LacksCodePage(listing, hostName) &&
                           HoldsItsBytes(entry, hostName, memory, present.get());
        hostName.aliased = !keeps || !listed.Insert(entry.name);
    }
}

} // namespace

void AssignAliases(const TCachedNames& listing, TAliasMemory* memory) {
    if (listing.entries == nullptr || listing.hostNames == nullptr)
        return;
    const std::int32_t count = std::min(listing.count, CacheCapacity);
    TNameSet listed;
    if (memory != nullptr) {
        memory->With(listing.path, [&](TAliasMemory::TDirectory& directory) {
            MarkMisfits(listing, count, listed, &directory);
            NumberAliases(listing, count, listed, &directory);
        });
    } else {
        MarkMisfits(listing, count, listed, nullptr);
        NumberAliases(listing, count, listed, nullptr);
    }
}

void ClaimFittingName(TAliasMemory& memory, const char* path, const char* packed,
                      const char* hostName) {
    memory.With(path, [&](TAliasMemory::TDirectory& directory) {
        const std::string bytes(packed, PackedNameLength);
        if (directory.held.count(bytes) == 0)
            directory.fitting.insert_or_assign(bytes, hostName);
    });
}

// The aliases as they were printed, in listing order.
struct TPrintedAliases::TNames {
    std::int32_t count;
    char names[CacheCapacity][PackedNameLength];
    char hostNames[CacheCapacity][HostNameCapacity];
};

TPrintedAliases::TPrintedAliases() : FNames(std::make_unique<TNames>()) {}
TPrintedAliases::~TPrintedAliases() = default;

bool TPrintedAliases::SameAs(const TCachedNames& listing) const noexcept {
    const TNames& printed = *FNames;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < std::min(listing.count, CacheCapacity); ++i) {
        const char* hostName = AliasedName(listing, i);
        if (hostName == nullptr)
            continue;
        if (n >= printed.count ||
            std::memcmp(printed.names[n], listing.entries[static_cast<std::size_t>(i)].name,
                        PackedNameLength) != 0 ||
            std::strcmp(printed.hostNames[n], hostName) != 0)
            return false;
        ++n;
    }
    return n == printed.count;
}

void TPrintedAliases::Report(char letter, const TCachedNames& listing) {
    if (listing.entries == nullptr || listing.hostNames == nullptr || SameAs(listing))
        return;
    TNames& printed = *FNames;
    std::string text;
    printed.count = 0;
    for (std::int32_t i = 0; i < listing.count; ++i) {
        const char* hostName = AliasedName(listing, i);
        if (hostName == nullptr)
            continue;
        const char* name = listing.entries[static_cast<std::size_t>(i)].name;
        text += ' ';
        text += letter;
        text += '|';
        text += ListedNameText(listing.codepage, name);
        text += '|';
        EscapeName(hostName, text);
        text += '\n';
        std::memcpy(printed.names[printed.count], name, PackedNameLength);
        std::snprintf(printed.hostNames[printed.count], HostNameCapacity, "%s", hostName);
        ++printed.count;
    }
    std::printf(" [ Aliases ] %c: %d\n%s", letter, static_cast<int>(printed.count), text.c_str());
    std::fflush(stdout);
}

std::vector<TAlias> AliasTable(const TCachedNames& listing) {
    std::vector<TAlias> table;
    for (std::int32_t i = 0; i < listing.count; ++i) {
        if (const char* hostName = AliasedName(listing, i))
            table.push_back({i,
                             ListedNameText(listing.codepage,
                                            listing.entries[static_cast<std::size_t>(i)].name),
                             hostName});
    }
    return table;
}

std::string FirstAlias(const char* lineName, bool doubleByte) {
    char packed[PackedNameLength];
    TAliasParts(lineName, doubleByte).Pack(1, packed);
    return {packed, PackedNameLength};
}
