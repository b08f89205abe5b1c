#pragma once
// Reading a package that may be damaged or hostile: everything is taken
// from the 4096-byte header read once, and every entry is checked against
// the file's size before anything is read through it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkgtool {

struct Entry {
    uint32_t position = 0;
    std::string name;
    uint32_t length = 0;
    uint32_t offset = 0;
    uint32_t flashOffset = 0;
    std::string problem;  // empty when the entry is sound (or empty)
};

struct PackageInfo {
    uint64_t size = 0;
    std::string head;                     // the version head as stored
    std::vector<std::string> fields;      // head fields 0 to 3 as the updater cuts them
    std::optional<uint32_t> expectedCrc;  // from field 3, low 32 bits, as the updater takes it
    std::string boardList;
    std::vector<std::string> boards;
    uint32_t count = 0;
    std::vector<Entry> entries;
    [[nodiscard]] bool sound() const;  // no entry has a problem
};

// Reads the header of path into *info.  Returns false with the reason in
// *error when the header itself is unusable: no file, shorter than 4096
// bytes, unterminated texts, a count of 0 or more than fit below the payload.
[[nodiscard]] bool InspectPackage(const std::string& path, PackageInfo* info, std::string* error);

}  // namespace pkgtool
