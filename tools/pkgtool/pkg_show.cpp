/*
 * Prints an inspected package as aligned text or as one JSON document. Both forms take the header
 * data from PackageInfo and the checksum from the caller, and fetch just the OEM archive through
 * the path. Texts from the package pass through Printable in the text form and through PutText or
 * PutTexts in the JSON form, which deal with bytes the output cannot carry. Neither function
 * returns a status: an archive that cannot be read is shown as part of the output.
 */
#include "pkg_show.h"

#include <cinttypes>
#include <nlohmann/json.hpp>
#include <vector>

#include "custom/oem_archive.h"
#include "pkg_custom_audit.h"
#include "pkg_roles.h"

namespace pkgtool {
namespace {

std::string Hex32(uint32_t v) {
    // Two characters of prefix, eight digits and the NUL take 11 of the 16 bytes; 0x1A000 prints
    // as 0x0001A000.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
    return buf;
}

// Text from the package shown on a terminal: control bytes become '?', so
// a hostile name cannot send escape sequences.
std::string Printable(std::string_view text) {
    std::string out(text);
    // Bytes from 0x80 up are kept, so UTF-8 names stay readable. The cast matters where char is
    // signed: such bytes would be negative there and all become '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

using Json = nlohmann::ordered_json;

// Relies on dump, which by default throws a type_error for a string that is not valid UTF-8.
bool IsUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();  // only the check matters
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

std::string HexBytes(std::string_view text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        // Without the cast a byte such as 0xE9 could be negative and index before the digit table;
        // with it the result is "e9".
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

// A text of the package under key.  A text that is not valid UTF-8 shows
// U+FFFD for its bad bytes, and all its bytes go beside it in key + "Hex".
void PutText(Json& obj, const std::string& key, const std::string& text) {
    obj[key] = text;
    if (!IsUtf8(text)) obj[key + "Hex"] = HexBytes(text);
}

// One bad text puts the hex of every text in the list beside it, so that element i of both arrays
// is the same text. When all are valid the "Hex" key is left out.
void PutTexts(Json& obj, const std::string& key, const std::vector<std::string>& texts) {
    obj[key] = texts;
    bool bAllUtf8 = true;
    for (const std::string& t : texts) bAllUtf8 = bAllUtf8 && IsUtf8(t);
    if (bAllUtf8) return;
    Json hex = Json::array();
    for (const std::string& t : texts) hex.push_back(HexBytes(t));
    obj[key + "Hex"] = hex;
}

const char* CrcState(const PackageInfo& info, std::optional<uint32_t> computed) {
    // The unreadable payload comes first, so a package that also lacks the crcSum field is
    // reported as "unreadable".
    if (!computed) return "unreadable";
    if (!info.expectedCrc) return "no crcSum field";
    return *info.expectedCrc == *computed ? "matches" : "MISMATCH";
}

}  // namespace

void ShowText(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc) {
    static const char* const kFieldNames[] = {"inner version", "field 1", "public version",
                                              "crcSum"};
    std::fprintf(out, "package         %s (%" PRIu64 " bytes)\n", Printable(path).c_str(),
                 info.size);
    // Four rows are printed whatever the head holds, so a missing field is seen as such and not
    // mistaken for an empty one.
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
        // The problem text needs no Printable: EntryProblem builds it from fixed words and
        // numbers, not from bytes of the package.
        std::fprintf(out, "%4" PRIu32 "  %-16s %-24s %10" PRIu32 " %10" PRIu32 " %10s%s%s\n",
                     e.position, RolesOf(e.position).c_str(), Printable(e.name).c_str(), e.offset,
                     e.length, Hex32(e.flashOffset).c_str(),
                     e.problem.empty() ? "" : "  BAD: ", e.problem.c_str());
    }
    // The strings Hex32 returns live until the end of the whole call, so their c_str() pointers
    // are still valid when fprintf reads them.
    std::fprintf(out, "checksum        computed %s, crcSum %s: %s\n",
                 computedCrc ? Hex32(*computedCrc).c_str() : "-",
                 info.expectedCrc ? Hex32(*info.expectedCrc).c_str() : "-",
                 CrcState(info, computedCrc));
    std::string archive, error;
    std::vector<std::string> lines;
    // The order of the tests matters: the archive is listed only after it was read and found not
    // empty, and either failure leaves its reason in error. A package without an archive gets no
    // line at all.
    if (!ReadOemArchive(path, info, &archive, &error) ||
        (!archive.empty() && !ListOemEntries(archive, &lines, &error))) {
        std::fprintf(out, "oem archive     %s\n", Printable(error).c_str());
    } else if (!archive.empty()) {
        std::fprintf(out, "oem archive     %zu entries\n", lines.size());
        for (const std::string& line : lines) std::fprintf(out, "  %s\n", Printable(line).c_str());
    }
}

void ShowJson(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc) {
    static const char* const kKeys[] = {"inner", "field1", "public", "crcSum"};
    // An ordered_json keeps its keys in the order they are added, so the order of the statements
    // below is the order in the output.
    Json doc = Json::object();
    PutText(doc, "package", path);
    doc["size"] = info.size;
    Json head = Json::object();
    for (size_t i = 0; i < 4; ++i) {
        // A field the head lacks becomes null, which keeps it apart from one that is present but
        // empty.
        if (i < info.fields.size())
            PutText(head, kKeys[i], info.fields[i]);
        else
            head[kKeys[i]] = nullptr;
    }
    doc["head"] = head;
    PutTexts(doc, "boards", info.boards);
    doc["count"] = info.count;
    Json entries = Json::array();
    for (const Entry& e : info.entries) {
        Json entry = Json::object();
        entry["position"] = e.position;
        entry["role"] = RolesOf(e.position);
        PutText(entry, "name", e.name);
        entry["offset"] = e.offset;
        entry["length"] = e.length;
        // Offsets and checksums are plain JSON numbers here, where the text form prints the flash
        // offset and checksums in hex.
        entry["flashOffset"] = e.flashOffset;
        // Both branches are wrapped in Json because the two sides of the conditional need one
        // common type.
        entry["problem"] = e.problem.empty() ? Json(nullptr) : Json(e.problem);
        entries.push_back(entry);
    }
    doc["entries"] = entries;
    doc["checksum"] = {
        {"computed",                                                  computedCrc ? Json(*computedCrc) : Json(nullptr)},
        {       "expected", info.expectedCrc ? Json(*info.expectedCrc) : Json(nullptr)                                                },
        { "state",                                               CrcState(info,                                                                                               computedCrc)},
    };
    std::string archive, error;
    // The entries are taken in structured form, since ListOemEntries gives only finished text
    // lines.
    std::vector<upd::OemArchiveEntry> oem;
    const char* why = nullptr;
    // The key has three forms a reader must tell apart: null without an archive, an object with
    // "problem" after a failure, and an object with "entries" otherwise, even when that list is
    // empty.
    if (!ReadOemArchive(path, info, &archive, &error)) {
        doc["oemArchive"] = {
            {"problem", error}
        };
    } else if (archive.empty()) {
        doc["oemArchive"] = nullptr;
    } else if (upd::ListOemArchiveBytes(archive, &oem, &why) != 0) {
        doc["oemArchive"] = {
            {"problem", why}
        };
    } else {
        Json list = Json::array();
        for (const upd::OemArchiveEntry& e : oem) {
            Json item = Json::object();
            PutText(item, "name", e.name);
            // The link flag is tested first, so an entry with both flags set shows as a link, in
            // step with the target added below.
            item["kind"] = e.bLink ? "link" : e.bDir ? "directory" : "file";
            item["size"] = e.ullSize;
            if (e.bLink) PutText(item, "target", e.target);
            item["refused"] = e.pszRefused != nullptr ? Json(e.pszRefused) : Json(nullptr);
            list.push_back(std::move(item));
        }
        doc["oemArchive"] = {
            {"entries", list}
        };
    }
    // A bad byte shows as U+FFFD; PutText has put its hex beside it.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace pkgtool
