#pragma once
// Requests to MTD character devices (MEMGETINFO, MEMERASE, MEMUNLOCK,
// MEMGETBADBLOCK): every one the updater and its applets issue goes
// through here.  The requests and their records come with it.

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

namespace upd {

// ioctl(2) on an MTD device, unless a test put a driver answer in front
// that the device simulator cannot give.  The result and errno are the
// request's.
[[nodiscard]] int MtdIoctl(int fd, unsigned long request, void* arg);

using MtdIoctlFn = int (*)(int fd, unsigned long request, void* arg);
// For tests only: nullptr issues ioctl(2) again.
void SetMtdIoctlForTest(MtdIoctlFn fn);

}  // namespace upd
