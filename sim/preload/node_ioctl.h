#pragma once
// Device requests (ioctl) on the nodes.  Each returns what the kernel's
// ioctl returns: 0 or a non-negative answer, or -1 with errno.

#include "preload_state.h"

namespace devsim {

// The MTD character device requests; fd gives the access mode.
[[nodiscard]] int MtdIoctl(const Node& n, int fd, unsigned long request, void* arg);

// The block device requests of an eMMC partition node.
[[nodiscard]] int BlockIoctl(const Node& n, unsigned long request, void* arg);

// The NVRAM driver's get and set requests on /dev/hal_nvram.
[[nodiscard]] int NvramIoctl(unsigned long request, void* arg);

}  // namespace devsim
