#pragma once
// Checks of the updater that a package carries.  The device copies it twice
// into its RAM ("/tmp/memupdate", "/tmp/busybox"), where debug information
// is dead weight: more than ten times the size of the code.

#include <optional>
#include <string>

#include "pkg_manifest.h"

namespace pkgtool {

// A warning ("line N: ...") when the manifest's updater component is an ELF
// file that still carries debug sections; nullopt otherwise (also when the
// manifest packs no updater, or one that is not ELF).
[[nodiscard]] std::optional<std::string> CarriedUpdaterWarning(const Manifest& manifest);

}  // namespace pkgtool
