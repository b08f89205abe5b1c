#pragma once
// Printing a package's header, board list, table and checksum state.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "pkg_inspect.h"

namespace pkgtool {

// computedCrc is empty when the payload could not be read.
void ShowText(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc);
void ShowJson(FILE* out, const std::string& path, const PackageInfo& info,
              std::optional<uint32_t> computedCrc);

// A JSON string literal for text: quotes, backslashes and control
// characters escaped, valid UTF-8 kept, other bytes as U+FFFD.
[[nodiscard]] std::string JsonString(std::string_view text);

}  // namespace pkgtool
