#pragma once
// The texts of the device's own kernel files under /proc.

#include <string>
#include <vector>

#include "state_dir.h"

namespace devsim {

// "/proc/mtd": the heading and one line per MTD node.
[[nodiscard]] std::string ProcMtdText(const std::vector<NodeGeom>& nodes);

// "/proc/mounts": root, the kernel file systems, /tmp and /var, and the
// configuration file system on /var/runtime (UBI when ubi_runtime is 1).
[[nodiscard]] std::string ProcMountsText(const DeviceConf& conf);

// The value of rootfstype= in a kernel command line, or "" when absent.
[[nodiscard]] std::string RootFsType(const std::string& cmdline);

}  // namespace devsim
