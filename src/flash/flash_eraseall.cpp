// The flash_eraseall applet: erase a whole MTD device block by block,
// leaving the blocks the device marks bad untouched.

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "flash/applet_guarded_ops.h"
#include "flash/flash_applets.h"

namespace {

using upd::applet::Fail;

void ShowProgress(uint32_t ulEraseSize, uint32_t ulStart, uint32_t ulSize) {
    // A partition the kernel disabled has size 0: nothing is left to erase.
    const auto ulPercent =
        ulSize == 0 ? 100U : static_cast<unsigned>(uint64_t{ulStart} * 100 / ulSize);
    (void)std::printf("\rErasing %u Kibyte @ %x - %2u%% complete.", ulEraseSize / 1024, ulStart,
                      ulPercent);
    (void)std::fflush(nullptr);  // progress only; the erase goes on regardless
}

enum class BlockState { kGood, kBad };

// Asks whether the block at ulStart is bad.  A driver without the query
// turns checking off, which only NOR flash may do without losing blocks.
BlockState QueryBlock(int iFd, uint32_t ulStart, bool bNand, bool& bCheckBad) {
    loff_t llOffset = ulStart;
    const int result = upd::applet::MtdIoctl(iFd, MEMGETBADBLOCK, &llOffset);
    if (result > 0) return BlockState::kBad;
    if (result < 0 && errno == EOPNOTSUPP) {
        bCheckBad = false;
        if (bNand) Fail("update: bad block check not available\n");
    } else if (result < 0) {
        Fail("update: MEMGETBADBLOCK error (error %s)\n", std::strerror(errno));
    }
    return BlockState::kGood;
}

}  // namespace

int UPDATE_FlashEraseallMain(int argc, char* argv[]) {
    const char* pszDevice = argc > 1 ? argv[1] : nullptr;
    bool bCheckBad = true;

    const upd::UniqueFd fd = upd::applet::OpenOrDie(pszDevice, O_RDWR);
    struct stat stDevice {};
    if (::fstat(fd.get(), &stDevice) != 0 || !S_ISCHR(stDevice.st_mode)) {
        Fail("update: %s: not a char device\n", pszDevice);
    }

    mtd_info_user stInfo{};
    (void)upd::applet::IoctlOrDie(fd.get(), MEMGETINFO, &stInfo);  // only failure matters
    const bool bNand = stInfo.type == MTD_NANDFLASH;
    if (stInfo.erasesize == 0) {
        // Such a device cannot be erased, and the walk below would never advance.
        errno = EINVAL;
        Fail("update: ioctl %#x failed (error %s)\n", static_cast<unsigned>(MEMERASE),
             std::strerror(errno));
    }

    erase_info_user stErase{0, stInfo.erasesize};
    // Walked in 64 bits so that a size short of a block multiple near 4 GiB
    // cannot wrap the start back to 0.
    for (uint64_t ullStart = 0; ullStart < stInfo.size; ullStart += stInfo.erasesize) {
        stErase.start = static_cast<uint32_t>(ullStart);
        if (bCheckBad &&
            QueryBlock(fd.get(), stErase.start, bNand, bCheckBad) == BlockState::kBad) {
            (void)std::printf("update: \nSkipping bad block at 0x%08x\n", stErase.start);
            (void)std::fflush(stdout);  // progress only
            continue;
        }
        ShowProgress(stInfo.erasesize, stErase.start, stInfo.size);
        (void)upd::applet::IoctlOrDie(fd.get(), MEMERASE, &stErase);  // only failure matters
    }
    ShowProgress(stInfo.erasesize, stInfo.size, stInfo.size);
    (void)std::putchar('\n');  // progress only
    return 0;
}
