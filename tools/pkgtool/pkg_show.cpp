#include "pkg_show.h"

#include <cinttypes>

#include "pkg_roles.h"

namespace pkgtool {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
    return buf;
}

// Text from the package shown on a terminal: control bytes become '?', so
// a hostile name cannot send escape sequences.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

const char* CrcState(const PackageInfo& info, std::optional<uint32_t> computed) {
    if (!computed) return "unreadable";
    if (!info.expectedCrc) return "no crcSum field";
    return *info.expectedCrc == *computed ? "matches" : "MISMATCH";
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (const size_t n = Utf8Length(text, i); n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            out += "\\ufffd";
        }
        ++i;
    }
    return out + "\"";
}

void ShowText(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc) {
    static const char* const kFieldNames[] = {"inner version", "field 1", "public version",
                                              "crcSum"};
    std::fprintf(out, "package         %s (%" PRIu64 " bytes)\n", Printable(path).c_str(),
                 info.size);
    for (size_t i = 0; i < 4; ++i) {
        if (i < info.fields.size())
            std::fprintf(out, "%-15s %s\n", kFieldNames[i], Printable(info.fields[i]).c_str());
        else
            std::fprintf(out, "%-15s (missing)\n", kFieldNames[i]);
    }
    std::fprintf(out, "boards          %zu:", info.boards.size());
    for (const std::string& b : info.boards) std::fprintf(out, " %s", Printable(b).c_str());
    std::fprintf(out, "\nsub-images      %" PRIu32 "\n", info.count);
    std::fprintf(out, "%4s  %-16s %-24s %10s %10s %10s\n", "pos", "role", "name", "offset",
                 "length", "flash");
    for (const Entry& e : info.entries) {
        std::fprintf(out, "%4" PRIu32 "  %-16s %-24s %10" PRIu32 " %10" PRIu32 " %10s%s%s\n",
                     e.position, RolesOf(e.position).c_str(), Printable(e.name).c_str(), e.offset,
                     e.length, Hex32(e.flashOffset).c_str(),
                     e.problem.empty() ? "" : "  BAD: ", e.problem.c_str());
    }
    std::fprintf(out, "checksum        computed %s, crcSum %s: %s\n",
                 computedCrc ? Hex32(*computedCrc).c_str() : "-",
                 info.expectedCrc ? Hex32(*info.expectedCrc).c_str() : "-",
                 CrcState(info, computedCrc));
}

void ShowJson(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc) {
    static const char* const kKeys[] = {"inner", "field1", "public", "crcSum"};
    std::fprintf(out, "{\n  \"package\": %s,\n  \"size\": %" PRIu64 ",\n", JsonString(path).c_str(),
                 info.size);
    std::fprintf(out, "  \"head\": {");
    for (size_t i = 0; i < 4; ++i)
        std::fprintf(out, "%s%s: %s", i == 0 ? "" : ", ", JsonString(kKeys[i]).c_str(),
                     i < info.fields.size() ? JsonString(info.fields[i]).c_str() : "null");
    std::fprintf(out, "},\n  \"boards\": [");
    for (size_t i = 0; i < info.boards.size(); ++i)
        std::fprintf(out, "%s%s", i == 0 ? "" : ", ", JsonString(info.boards[i]).c_str());
    std::fprintf(out, "],\n  \"count\": %" PRIu32 ",\n  \"entries\": [", info.count);
    for (size_t i = 0; i < info.entries.size(); ++i) {
        const Entry& e = info.entries[i];
        std::fprintf(out,
                     "%s\n    {\"position\": %" PRIu32
                     ", \"role\": %s, \"name\": %s, \"offset\": %" PRIu32 ", \"length\": %" PRIu32
                     ", \"flashOffset\": %" PRIu32 ", \"problem\": %s}",
                     i == 0 ? "" : ",", e.position, JsonString(RolesOf(e.position)).c_str(),
                     JsonString(e.name).c_str(), e.offset, e.length, e.flashOffset,
                     e.problem.empty() ? "null" : JsonString(e.problem).c_str());
    }
    std::fprintf(out,
                 "\n  ],\n  \"checksum\": {\"computed\": %s, \"expected\": %s, \"state\": %s}\n}\n",
                 computedCrc ? std::to_string(*computedCrc).c_str() : "null",
                 info.expectedCrc ? std::to_string(*info.expectedCrc).c_str() : "null",
                 JsonString(CrcState(info, computedCrc)).c_str());
}

}  // namespace pkgtool
