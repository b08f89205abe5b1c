#include "json_text.h"

namespace devsim {
namespace {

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
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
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
    JsonRecord& hex = obj[key + "_hex"] = JsonRecord::array();
    for (const std::string& item : items) hex.push_back(Hex(item));
}

std::string JsonLine(const JsonRecord& obj) {
    // Invalid UTF-8 becomes U+FFFD; its bytes are in the "_hex" field.
    return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace devsim
