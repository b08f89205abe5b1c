// The OEM archive's central directory, on any bytes: nothing is read
// outside them, and no entry that is let through could land outside oem/.
#include <cstdint>
#include <string>
#include <string_view>

#include "custom/oem_archive.h"
#include "fuzz_support.h"

using upd::fuzz::Require;

namespace {

// Some component, between slashes or backslashes, is "..".
bool Climbs(std::string_view path) {
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (path.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<upd::OemArchiveEntry> entries;
    const char* why = nullptr;
    if (upd::ListOemArchiveBytes(bytes, &entries, &why) != 0) {
        Require(why != nullptr);
        return 0;
    }
    for (const upd::OemArchiveEntry& e : entries) {
        if (e.pszRefused != nullptr) continue;
        Require(e.name.substr(0, 4) == "oem/" || e.name.substr(0, 4) == "oem\\");
        Require(!Climbs(e.name));
        if (e.bLink) Require(!e.target.empty() && e.target[0] != '/' && !Climbs(e.target));
        std::string content;
        (void)upd::ReadOemArchiveEntry(bytes, e, 4096, &content);
    }
    return 0;
}
