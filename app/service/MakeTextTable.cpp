// Build tool: turns the English translation (the .ts file lupdate keeps) into a table compiled
// into the service, so that the program without a window needs no translator at run time.
//   qevw-texttable TS-FILE OUT.cpp
// Each finished message becomes one row {context, source, translation}, sorted for a binary
// search; unfinished and vanished ones are left out: their texts stay as written.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One message on its way from the XML to the table. A row whose Translation stays empty is dropped
// by ReadRows; Plural means something only while Counts is set and is written as nullptr
// otherwise.
struct TRow {
    std::string Context, Source, Translation;
    std::string Plural; // a text that counts: its second form (English has two)
    bool Counts = false;
};

// Appends code point c in UTF-8.
void AppendUtf8(std::string& out, unsigned long c) {
    // The lead byte tells how many bytes there are, and each byte after it carries six bits,
    // highest first. U+20AC takes the third branch: 0x2 gives 0xE2, the middle bits 0x02 give 0x82
    // and the low bits 0x2C give 0xAC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// XML character data with its entities resolved.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string::npos)
            throw std::runtime_error("an '&' without its ';'");
        // The name stands between '&' and ';'. For a numeric reference such as &#x41; it is
        // "#x41": the digits after the 'x' are read in base 16 and give 65, an 'A'. Without an 'x'
        // they are decimal. Where no digits follow, stoul throws, which ends the run in main's
        // handler.
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#')
            AppendUtf8(out, name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16)
                                           : std::stoul(name.substr(1)));
        else
            throw std::runtime_error("unknown entity &" + name + ";");
        // The loop's own increment then steps over the ';'.
        i = end;
    }
    return out;
}

// The text between <tag ...> and </tag> from at on; false when the element is not there
// before limit. attributes: what stands in the start tag after its name.
bool Element(const std::string& xml, const std::string& tag, std::size_t at, std::size_t limit,
             std::string& text, std::string& attributes) {
    // The tag is sought without its '>' because attributes may follow the name. A match at or
    // beyond limit belongs to a later element, so it counts as absent here.
    const std::size_t open = xml.find("<" + tag, at);
    if (open == std::string::npos || open >= limit)
        return false;
    const std::size_t startEnd = xml.find('>', open);
    // What is left between the name and the '>': a translation tag marked unfinished yields the
    // text type="unfinished" with its leading space, a bare tag yields an empty string.
    attributes = xml.substr(open + 1 + tag.size(), startEnd - open - 1 - tag.size());
    if (!attributes.empty() && attributes.back() == '/') { // <translation/>
        text.clear();
        return true;
    }
    const std::size_t close = xml.find("</" + tag + ">", startEnd);
    if (close == std::string::npos || close > limit)
        throw std::runtime_error("<" + tag + "> is not closed");
    // Entities are resolved only after the element has been cut out; done earlier, an escaped '<'
    // in a text could be taken for the start of a tag.
    text = Unescape(xml.substr(startEnd + 1, close - startEnd - 1));
    return true;
}

// A text that counts: its <translation> holds one <numerusform> per form, English two.
void ReadForms(const std::string& xml, std::size_t message, std::size_t messageEnd, TRow& row) {
    std::string attributes;
    // The start tag is examined here rather than through Element, which would return the nested
    // forms, tags included, as one text. Each early return leaves row.Translation empty, and
    // ReadRows then drops the row.
    const std::size_t translation = xml.find("<translation", message);
    if (translation == std::string::npos || translation >= messageEnd)
        return;
    const std::size_t tagEnd = xml.find('>', translation);
    if (xml.substr(translation, tagEnd - translation).find("type=") != std::string::npos)
        return; // unfinished
    std::string one, other;
    if (!Element(xml, "numerusform", translation, messageEnd, one, attributes))
        return;
    // 14 is the length of the closing numerusform tag, so the search for the second form starts
    // just behind the first. When there is no second form, the first serves for both.
    const std::size_t second = xml.find("</numerusform>", translation) + 14;
    if (!Element(xml, "numerusform", second, messageEnd, other, attributes))
        other = one;
    row.Translation = one;
    row.Plural = other;
    row.Counts = true;
}

// Walks the contexts and, inside each, its messages by position in the text. Every search for a
// part is held to the end of the element around it, so a missing part is not borrowed from the
// next message. Broken structure throws; a message without a usable translation is passed over.
std::vector<TRow> ReadRows(const std::string& xml) {
    std::vector<TRow> rows;
    std::string text, attributes;
    for (std::size_t context = xml.find("<context>"); context != std::string::npos;) {
        const std::size_t contextEnd = xml.find("</context>", context);
        if (contextEnd == std::string::npos)
            throw std::runtime_error("<context> is not closed");
        std::string name;
        if (!Element(xml, "name", context, contextEnd, name, attributes))
            throw std::runtime_error("a context without its name");
        for (std::size_t message = xml.find("<message", context);
             message != std::string::npos && message < contextEnd;) {
            const std::size_t messageEnd = xml.find("</message>", message);
            TRow row{name, {}, {}, {}, false};
            if (!Element(xml, "source", message, messageEnd, row.Source, attributes))
                throw std::runtime_error("a message without its source in " + name);
            // Only the message's start tag is searched, so the same words inside a text cannot
            // make it a counting one.
            const bool counts =
                xml.substr(message, xml.find('>', message) - message).find("numerus=\"yes\"") !=
                std::string::npos;
            // After a successful Element call, attributes holds those of the translation tag. A
            // type there marks the text as not in use, and clearing it makes the check below drop
            // the row.
            if (counts)
                ReadForms(xml, message, messageEnd, row);
            else if (Element(xml, "translation", message, messageEnd, row.Translation,
                             attributes) &&
                     attributes.find("type=") != std::string::npos)
                row.Translation.clear();
            if (!row.Translation.empty())
                rows.push_back(std::move(row));
            message = xml.find("<message", messageEnd);
        }
        context = xml.find("<context>", contextEnd);
    }
    // Context decides first, then source, both compared byte by byte as unsigned values. A binary
    // search over the table has to use the same order.
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        return std::tie(a.Context, a.Source) < std::tie(b.Context, b.Source);
    });
    return rows;
}

// A C++ string literal of any bytes: octal escapes for all but plain ASCII.
std::string Literal(const std::string& text) {
    // An octal escape ends after three digits at most, so a digit that follows stays a character
    // of its own: the bytes C3 A9 31 become \303\2511. A hexadecimal escape would swallow it.
    // Question marks are escaped too, so that no pair of them can begin a trigraph.
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F would otherwise reach snprintf as a negative int
        // and print far more than three octal digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += ch;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qevw-texttable TS-FILE OUT.cpp\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot be read");
        std::stringstream xml;
        xml << in.rdbuf();
        const std::vector<TRow> rows = ReadRows(xml.str());
        // Without rows the generated array would have no elements, which C++ does not allow, so
        // this ends with status 1 and writes nothing.
        if (rows.empty())
            throw std::runtime_error("no translated text");
        // The whole output is built in memory before the target is opened, so a source that cannot
        // be parsed leaves an existing output file as it was.
        std::ostringstream out;
        out << "// Made by qevw-texttable from " << argv[1] << "; not to be edited.\n"
            << "#include \"app/service/TextTable.h\"\n\n"
            << "namespace {\nconstexpr TTextRow Rows[] = {\n";
        for (const TRow& row : rows)
            out << "    {" << Literal(row.Context) << ", " << Literal(row.Source) << ", "
                << Literal(row.Translation) << ", "
                << (row.Counts ? Literal(row.Plural) : std::string("nullptr")) << "},\n";
        out << "};\n} // namespace\n\nstd::span<const TTextRow> EnglishTextTable() {\n"
            << "    return Rows;\n}\n";
        std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
        file << out.str();
        // A failed open or write leaves the stream in a failed state, so this one check after the
        // flush reports either.
        if (!file.flush())
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "qevw-texttable: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
