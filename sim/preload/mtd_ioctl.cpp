#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <string.h>

#include <cerrno>
#include <cstdint>

#include "flash_io.h"
#include "node_ioctl.h"

namespace devsim {
namespace {

// The kernel's private "operation not supported" code, which NAND drivers
// without lock support pass up for MEMLOCK and MEMUNLOCK.
constexpr int kEnotsupp = 524;

int Fail(int err) {
    errno = err;
    return -1;
}

// Requests the MTD driver serves on a read-only descriptor; every other one
// needs write access (EPERM), before the request is even looked at.
bool SafeWithoutWrite(unsigned long request) {
    switch (request) {
        case MEMGETINFO:
        case MEMGETBADBLOCK:
        case MEMISLOCKED:
        case MEMGETREGIONCOUNT:
        case MEMGETREGIONINFO:
        case MEMGETOOBSEL:
        case ECCGETLAYOUT:
        case ECCGETSTATS:
        case OTPSELECT:
        case OTPGETREGIONCOUNT:
        case OTPGETREGIONINFO:
        case MTDFILEMODE:
            return true;
        default:
            return false;
    }
}

int GetInfo(const Node& n, void* arg) {
    mtd_info_user info;
    memset(&info, 0, sizeof info);
    info.type = static_cast<uint8_t>(n.type);
    info.flags = IsNand(n) ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
    info.size = static_cast<uint32_t>(n.size);
    info.erasesize = n.erasesize;
    info.writesize = n.writesize;
    info.oobsize = n.oobsize;
    memcpy(arg, &info, sizeof info);
    return 0;
}

// MEMLOCK, MEMUNLOCK and MEMISLOCKED as mtd_lock, mtd_unlock and
// mtd_is_locked answer them: a driver without the operation first
// (EOPNOTSUPP), then the range (EINVAL), then an empty range (0), then the
// driver.  Raw NAND has lock and unlock operations that fail with ENOTSUPP
// (524) and no lock query; NOR chips are unlocked.
int LockRequest(const Node& n, unsigned long request, void* arg) {
    if (IsNand(n) && request == MEMISLOCKED) return Fail(EOPNOTSUPP);
    erase_info_user r;
    memcpy(&r, arg, sizeof r);
    if (r.start >= n.size || r.length > n.size - r.start) return Fail(EINVAL);
    if (r.length == 0) return 0;
    return IsNand(n) ? Fail(kEnotsupp) : 0;
}

// The flash has one uniform erase size, so no erase regions (as NAND and
// uniform NOR chips report them).
int GetRegionCount(void* arg) {
    const int regions = 0;
    memcpy(arg, &regions, sizeof regions);
    return 0;
}

// Each partition counts the bad blocks inside it; no ECC event happens.
int GetEccStats(const Node& n, void* arg) {
    mtd_ecc_stats stats;
    memset(&stats, 0, sizeof stats);
    if (IsNand(n)) stats.badblocks = static_cast<uint32_t>(n.bad_count);
    memcpy(arg, &stats, sizeof stats);
    return 0;
}

int GetBadBlock(const Node& n, void* arg) {
    int64_t offset = 0;
    memcpy(&offset, arg, sizeof offset);
    if (!IsNand(n) && g_state.nor_badblock == NorBadBlock::kEopnotsupp) return Fail(EOPNOTSUPP);
    if (offset < 0 || static_cast<uint64_t>(offset) >= n.size) return Fail(EINVAL);
    return BlockIsBad(n, static_cast<uint64_t>(offset)) ? 1 : 0;
}

}  // namespace

int MtdIoctl(const Node& n, int fd, unsigned long request, void* arg) {
    // Clone requests are the file system layer's: it refuses them between
    // different file systems before the driver sees them.
    if (request == FICLONE || request == FICLONERANGE || request == FIDEDUPERANGE) {
        return Fail(EXDEV);
    }
    if (!SafeWithoutWrite(request) && !FdWritable(fd)) return Fail(EPERM);
    if (arg == nullptr && (request == MEMGETINFO || request == MEMERASE || request == MEMERASE64 ||
                           request == MEMLOCK || request == MEMUNLOCK || request == MEMISLOCKED ||
                           request == MEMGETBADBLOCK || request == MEMGETREGIONCOUNT ||
                           request == MEMGETREGIONINFO || request == ECCGETSTATS)) {
        return Fail(EFAULT);
    }
    switch (request) {
        case MEMGETINFO:
            return GetInfo(n, arg);
        case MEMERASE: {
            erase_info_user r;
            memcpy(&r, arg, sizeof r);
            return NodeErase(n, r.start, r.length);
        }
        case MEMERASE64: {
            erase_info_user64 r;
            memcpy(&r, arg, sizeof r);
            return NodeErase(n, r.start, r.length);
        }
        case MEMLOCK:
        case MEMUNLOCK:
        case MEMISLOCKED:
            return LockRequest(n, request, arg);
        case MEMGETREGIONCOUNT:
            return GetRegionCount(arg);
        case MEMGETREGIONINFO:
            return Fail(EINVAL);  // every region index is past the (zero) regions
        case ECCGETSTATS:
            return GetEccStats(n, arg);
        case MEMGETBADBLOCK:
            return GetBadBlock(n, arg);
        default:
            return Fail(ENOTTY);
    }
}

int BlockIoctl(const Node& n, unsigned long request, void* arg) {
    if (request == BLKGETSIZE64) {
        if (arg == nullptr) return Fail(EFAULT);
        const uint64_t size = n.size;
        memcpy(arg, &size, sizeof size);
        return 0;
    }
    return Fail(ENOTTY);
}

}  // namespace devsim
