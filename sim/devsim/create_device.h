#pragma once
// A new device: its state directory with erased flash, empty NVRAM and the
// kernel identity of its profile.

#include <string>

#include "create_options.h"

namespace devsim {

// The built-in version file.
[[nodiscard]] const char* DefaultVersionText();

// Creates the device at dir (missing or empty).  Costs a few milliseconds:
// the flash images are sparse.  Throws Failure.
void CreateDevice(const std::string& dir, const CreateOptions& opts);

}  // namespace devsim
