#pragma once
// Process 1 of a device.

#include "boot_plan.h"
#include "namespaces.h"

namespace devsim {

// Runs as the first process of the device's PID namespace: enters the
// device root, starts the command, reaps every process, records the
// signals it receives and the bytes written to "/proc/rmc/test" in the
// events file, and returns the command's exit status (128 + signal when it
// was killed) once the command has ended and every other process of the
// device is gone.  parent_fd is the read end of a pipe that the launcher
// holds open for as long as it lives; the status also goes to status_fd as
// one byte, as soon as it is known.  trees: see EnterDeviceRoot.  ns: the
// user namespace the device's programs run in, below the caller's, which
// owns their network, host name and IPC (so that their root may set them
// up and bind the servers' ports) but not the mounts that init builds.
[[nodiscard]] int DeviceInit(const BootPlan& plan, const HostTrees& trees,
                             const ChildNamespaces& ns, int parent_fd, int status_fd);

}  // namespace devsim
