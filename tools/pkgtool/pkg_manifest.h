#pragma once
// The plain-text description of a package that `pkgtool create` builds
// (format in README.md beside this file).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkgtool {

struct Component {
    uint32_t position = 0;
    std::string file;  // resolved against the manifest's directory
    uint32_t flashOffset = 0;
    std::string name;  // table name; the file's base name unless given
    int line = 0;
};

struct Manifest {
    std::string inner;                   // head field 0
    std::string field1;                  // head field 1
    std::string publicVersion;           // head field 2
    std::optional<std::string> crcText;  // head field 3 as given; computed when absent
    std::vector<std::string> boards;
    std::optional<uint32_t> count;      // table size; highest position + 1 when absent
    std::vector<Component> components;  // payload order
};

// Parses manifest text; relative component files are taken from baseDir.
// On failure returns false with "line N: ..." in *error.  Warnings (board
// names the updater only partly compares) are appended to *warnings.
[[nodiscard]] bool ParseManifest(const std::string& text, const std::string& baseDir,
                                 Manifest* manifest, std::string* error,
                                 std::vector<std::string>* warnings);

}  // namespace pkgtool
