/*
 * Asks the MTD driver for the boot device's size, then requests an unlock of that whole range, so
 * the query has to succeed first.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "flash/flash_layout.h"
#include "front/device_reports.h"
#include "platform/mtd_access.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kBootFlash = "/dev/mtd0";

}  // namespace

void UPDATE_UnlockBootFlash() {
    // The null test comes first, because reading the flash type without a layout would dereference
    // a null pointer.
    if (g_pstFlashLayout == nullptr || g_pstFlashLayout->ulFlashType != UPDATE_FLASH_NOR) return;

    const upd::UniqueFd fd(::open(kBootFlash, O_RDWR));
    if (!fd) {
        UPDATE_REPORT("failed to open %s, error %s!\n", kBootFlash, std::strerror(errno));
        return;
    }
    mtd_info_user stInfo{};
    if (upd::MtdIoctl(fd.get(), MEMGETINFO, &stInfo) != 0) {
        UPDATE_REPORT("failed to get mtd info, error %s\n", std::strerror(errno));
        return;
    }
    erase_info_user stRange{};
    stRange.start = 0;
    // The driver's size makes the range fit the chip: 16 MiB gives start 0, length 0x1000000.
    stRange.length = stInfo.size;
    if (upd::MtdIoctl(fd.get(), MEMUNLOCK, &stRange) != 0) {
        UPDATE_REPORT("failed to unlock flash, error %s\n", std::strerror(errno));
        return;
    }
    UPDATE_REPORT("unlock flash success!\n");
}
