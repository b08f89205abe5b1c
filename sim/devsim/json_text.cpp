/*
 * Builds JSON records from byte strings that need not be UTF-8, and turns tab-separated violation
 * lines into such records. ViolationsAsJson cuts the text into lines, ViolationLine parses the
 * fields with Number and FromHex, and SetBytes and JsonLine produce the output. SetBytes leaves
 * the raw bytes in the record, so it must be written with JsonLine: a plain dump() throws on
 * invalid UTF-8.
 */
#include "json_text.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace devsim {
namespace {

// A default dump() throws type_error for invalid UTF-8, so this test agrees with the library's own
// idea of what is valid.
bool IsUtf8(std::string_view bytes) {
    try {
        (void)nlohmann::json(std::string(bytes)).dump();  // only checked here
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string Hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative and would index before kDigits; as unsigned, 0xC3 gives
        // "c3".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops without an error at the first character that is not a digit: "4g"
        // yields 4 with end one short, which this comparison refuses.
        if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

std::optional<uint64_t> Number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a decimal number: "12a" ends early, "-1" does not parse as unsigned,
    // and 18446744073709551616 is out of range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> ViolationLine(std::string_view line) {
    std::vector<std::string_view> f;
    for (size_t pos = 0;;) {
        const size_t tab = line.find('\t', pos);
        // Two tabs in a row give an empty field, so later fields keep their places.
        f.push_back(line.substr(pos, tab == std::string_view::npos ? tab : tab - pos));
        if (tab == std::string_view::npos) break;
        pos = tab + 1;
    }
    if (f.size() != 6) return std::nullopt;
    const auto offset = Number(f[2]);
    const auto length = Number(f[3]);
    const auto pid = Number(f[4]);
    const auto comm = FromHex(f[5]);
    if (!offset || !length || !pid || !comm) return std::nullopt;
    JsonRecord obj;
    SetBytes(obj, "node", f[0]);
    SetBytes(obj, "kind", f[1]);
    obj["offset"] = *offset;
    obj["length"] = *length;
    obj["pid"] = *pid;
    SetBytes(obj, "comm", *comm);
    return JsonLine(obj);
}

}  // namespace

void SetBytes(JsonRecord& obj, const std::string& key, std::string_view bytes) {
    obj[key] = std::string(bytes);
    if (!IsUtf8(bytes)) obj[key + "_hex"] = Hex(bytes);
}

void SetBytesArray(JsonRecord& obj, const std::string& key, const std::vector<std::string>& items) {
    obj[key] = items;
    bool all_utf8 = true;
    for (const std::string& item : items) all_utf8 = all_utf8 && IsUtf8(item);
    if (all_utf8) return;
    // The hex array covers the valid items too, so that both arrays share their indexes. An
    // ordered record keeps its fields in a vector, so adding a field to obj while hex is in use
    // would invalidate the reference.
    JsonRecord& hex = obj[key + "_hex"] = JsonRecord::array();
    for (const std::string& item : items) hex.push_back(Hex(item));
}

std::string JsonLine(const JsonRecord& obj) {
    // Invalid UTF-8 becomes U+FFFD; its bytes are in the "_hex" field.
    return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ViolationsAsJson(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        // A last line without '\n' is still parsed; pos then passes the end and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        if (auto line = ViolationLine(text.substr(pos, end - pos))) out += *line;
        pos = end + 1;
    }
    return out;
}

}  // namespace devsim
