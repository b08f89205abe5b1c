/*
 * Looks up the updater's table position, finds the first manifest component there and turns its
 * ELF debug section count and size into warning text.
 */
#include "pkg_updater_check.h"

#include "elf_sections.h"
#include "pkg_roles.h"

namespace pkgtool {

std::optional<std::string> CarriedUpdaterWarning(const Manifest& manifest) {
    const std::optional<uint32_t> updater = ParsePosition("updater");
    if (!updater) return std::nullopt;
    for (const Component& c : manifest.components) {
        if (c.position != *updater) continue;
        const std::optional<ElfDebugSections> debug = ReadElfDebugSections(c.file);
        // An unreadable result and a count of zero both end the search, so a later component at
        // the same position is not looked at.
        if (!debug || debug->count == 0) return std::nullopt;
        return "line " + std::to_string(c.line) + ": the updater " + c.file +
               " carries debug information (" + std::to_string(debug->count) +
               " .debug sections, " + std::to_string(debug->bytes) +
               " bytes), which the device copies into its RAM twice: pack a stripped one "
               "(strip, or cmake --install with --strip)";
    }
    return std::nullopt;
}

}  // namespace pkgtool
