#pragma once
// One boot of a device: the namespaces, process 1 and the command.

#include "boot_plan.h"

namespace devsim {

// Runs plan.argv in the device whose state directory is plan.state and
// returns the command's exit status.  The state directory may hold one
// running device at a time.  Throws Failure when the device cannot start.
[[nodiscard]] int BootDevice(const BootPlan& plan);

}  // namespace devsim
