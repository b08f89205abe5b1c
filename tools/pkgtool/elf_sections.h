#pragma once
// Just enough of an ELF file's section table to tell whether an executable
// still carries debug information: 32- and 64-bit files of either byte
// order, the device's ARM updater as well as a workstation build.

#include <cstdint>
#include <optional>
#include <string>

namespace pkgtool {

struct ElfDebugSections {
    int count = 0;       // sections named .debug_* or .zdebug_* that occupy file bytes
    uint64_t bytes = 0;  // their size in the file
};

// nullopt when the file cannot be read or is no ELF file with a sound
// section table (a truncated or damaged file included).
[[nodiscard]] std::optional<ElfDebugSections> ReadElfDebugSections(const std::string& path);

}  // namespace pkgtool
