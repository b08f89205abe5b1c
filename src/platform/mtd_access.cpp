/*
 * Carries out opens, seeks, transfers and ioctls on MTD nodes. Seeks, reads and writes first
 * consult the fault hook, ioctls the ioctl hook; both are process-wide, and null means the real
 * call is made. The space query builds on the open and ioctl wrappers, so the ioctl hook reaches
 * it too.
 */
#include "platform/mtd_access.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fd_io.h"

namespace upd {
namespace {
std::atomic<MtdIoctlFn> g_mtdIoctlForTest{nullptr};
std::atomic<MtdFaultFn> g_mtdFaultForTest{nullptr};

bool Faulted(MtdCall call, int fd, long* plResult) {
    // Loaded once, so that a concurrent reset to null cannot fall between the check and the call.
    const MtdFaultFn fn = g_mtdFaultForTest.load();
    return fn != nullptr && fn(call, fd, plResult);
}
}  // namespace

int MtdIoctl(int fd, unsigned long request, void* arg) {
    const MtdIoctlFn fn = g_mtdIoctlForTest.load();
    if (fn != nullptr) return fn(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

void SetMtdIoctlForTest(MtdIoctlFn fn) {
    g_mtdIoctlForTest.store(fn);
}

UniqueFd MtdOpen(const char* pszPath, int iFlags) {
    return UniqueFd(::open(pszPath, iFlags | O_CLOEXEC));
}

off_t MtdSeek(int fd, off_t offset) {
    long lResult = 0;
    if (Faulted(MtdCall::kSeek, fd, &lResult)) return lResult;
    return ::lseek(fd, offset, SEEK_SET);
}

ssize_t MtdRead(int fd, void* buf, size_t n) {
    long lResult = 0;
    if (Faulted(MtdCall::kRead, fd, &lResult)) return lResult;
    return ReadFully(fd, buf, n);
}

ssize_t MtdWrite(int fd, const void* buf, size_t n) {
    long lResult = 0;
    if (Faulted(MtdCall::kWrite, fd, &lResult)) return lResult;
    return WriteFully(fd, buf, n);
}

int MtdQuerySpace(const char* pszPath, MtdSpace* pstSpace) {
    *pstSpace = {};
    const UniqueFd fd = MtdOpen(pszPath, O_RDONLY);
    if (!fd) return -1;
    mtd_info_user stInfo{};
    if (MtdIoctl(fd.get(), MEMGETINFO, &stInfo) != 0) return -1;
    pstSpace->ullSize = stInfo.size;
    pstSpace->ulEraseSize = stInfo.erasesize;
    pstSpace->ulWriteSize = stInfo.writesize;
    pstSpace->ucType = stInfo.type;
    if (stInfo.erasesize == 0) return 0;  // no blocks to ask about
    // The 64-bit counter cannot wrap, as a 32-bit one could when the device size is close to 4
    // GiB.
    for (uint64_t ullStart = 0; ullStart < stInfo.size; ullStart += stInfo.erasesize) {
        auto llOffset = static_cast<loff_t>(ullStart);
        const int iBad = MtdIoctl(fd.get(), MEMGETBADBLOCK, &llOffset);
        if (iBad < 0 && errno == EOPNOTSUPP) return 0;
        if (iBad < 0) return -1;
        // A bad block costs its whole erase size: three bad blocks of 131072 bytes add up to
        // 393216.
        if (iBad > 0) pstSpace->ullBadBytes += stInfo.erasesize;
    }
    return 0;
}

void SetMtdFaultForTest(MtdFaultFn fn) {
    g_mtdFaultForTest.store(fn);
}

}  // namespace upd
