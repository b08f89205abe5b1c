#pragma once
// Requests to MTD character devices (MEMGETINFO, MEMERASE, MEMUNLOCK,
// MEMGETBADBLOCK) and the seeks, reads and writes of whole regions: every
// one the updater and its applets issue goes through here.  The requests
// and their records come with it.

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/unique_fd.h"

namespace upd {

// ioctl(2) on an MTD device, unless a test put a driver answer in front
// that the device simulator cannot give.  The result and errno are the
// request's.
[[nodiscard]] int MtdIoctl(int fd, unsigned long request, void* arg);

using MtdIoctlFn = int (*)(int fd, unsigned long request, void* arg);
// For tests only: nullptr issues ioctl(2) again.
void SetMtdIoctlForTest(MtdIoctlFn fn);

// open(2) of an MTD device node with flags (O_CLOEXEC added).
[[nodiscard]] UniqueFd MtdOpen(const char* pszPath, int iFlags);

// lseek(2) to offset from the start: the new offset, or -1 with errno.
[[nodiscard]] off_t MtdSeek(int fd, off_t offset);
// ReadFully and WriteFully on an MTD device: the bytes moved, or -1 with
// errno.
[[nodiscard]] ssize_t MtdRead(int fd, void* buf, size_t n);
[[nodiscard]] ssize_t MtdWrite(int fd, const void* buf, size_t n);

// What an MTD node offers a write: its geometry from MEMGETINFO and the bytes
// of the erase blocks MEMGETBADBLOCK calls bad (0 where the driver has no
// bad-block query, as NOR drivers may answer EOPNOTSUPP).
struct MtdSpace {
    uint64_t ullSize;
    uint32_t ulEraseSize;
    uint32_t ulWriteSize;
    uint8_t ucType;  // MTD_NANDFLASH, MTD_NORFLASH, ...
    uint64_t ullBadBytes;
};
// Asks pszPath (opened read-only).  0, or -1 with errno when it cannot be
// opened or a request fails.
[[nodiscard]] int MtdQuerySpace(const char* pszPath, MtdSpace* pstSpace);

// For tests: a fault that the simulated flash does not produce.  The hook
// sees every seek, read and write; returning true fails the call with
// *plResult (and the errno the hook set) instead of issuing it.
enum class MtdCall { kSeek, kRead, kWrite };
using MtdFaultFn = bool (*)(MtdCall call, int fd, long* plResult);
// nullptr issues the calls again.
void SetMtdFaultForTest(MtdFaultFn fn);

}  // namespace upd
