#pragma once
// Writing a package file from a manifest.

#include <cstdint>
#include <string>

#include "pkg_manifest.h"

namespace pkgtool {

struct BuildResult {
    uint64_t size = 0;
    uint32_t crc = 0;  // computed over the payload
};

// Writes the package to outPath (through a temporary file beside it, so an
// existing package is replaced only by a complete one).  The payload holds
// the components in manifest order, back to back from offset 4096; the
// head's fourth field is the decimal checksum unless the manifest gives
// one.  Returns false with the reason in *error.
[[nodiscard]] bool BuildPackage(const Manifest& manifest, const std::string& outPath,
                                BuildResult* result, std::string* error);

}  // namespace pkgtool
