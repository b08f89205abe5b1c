// The key of a manufacturing information line, on any bytes: it lies inside
// the line, holds no colon unless the line has none after it, and an
// identity match always begins with its key.
#include <cstdint>
#include <string_view>

#include "custom/custom_parts.h"
#include "fuzz_support.h"

using upd::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = upd::fuzz::Text(data, size);
    const std::string_view line(text.get(), size);
    const std::string_view key = upd::ManuLineKey(line);
    Require(key.empty() ||
            (key.data() >= line.data() && key.data() + key.size() <= line.data() + size));
    Require(key.find(':') == std::string_view::npos);
    if (!key.empty()) {
        // Only colons come before the key, and a colon or the end after it.
        Require(
            line.substr(0, static_cast<size_t>(key.data() - line.data())).find_first_not_of(':') ==
            std::string_view::npos);
        const size_t end = static_cast<size_t>(key.data() - line.data()) + key.size();
        Require(end == size || line[end] == ':');
    }
    static constexpr std::string_view kKeys[] = {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS",
                                                 "BOARD_SERIAL_NUMBER"};
    const int id = upd::ManuIdentityIndex(line);
    Require(id >= -1 && id <= 2);
    if (id >= 0) Require(key.substr(0, kKeys[id].size()) == kKeys[id]);
    for (int i = 0; i < (id < 0 ? 3 : id); ++i) {
        Require(key.substr(0, kKeys[i].size()) != kKeys[i]);
    }
    return 0;
}
