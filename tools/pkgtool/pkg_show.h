#pragma once
// Printing a package's header, board list, table and checksum state.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pkg_inspect.h"

namespace pkgtool {

// computedCrc is empty when the payload could not be read.  The JSON form
// keeps valid UTF-8 as it is; a text with other bytes shows U+FFFD for
// them and carries all its bytes in hex in a field named after it with
// "Hex" added ("name" and "nameHex").
void ShowText(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc);
void ShowJson(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc);

}  // namespace pkgtool
