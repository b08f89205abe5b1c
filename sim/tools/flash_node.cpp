/*
 * Finds a node's size by trying MTD geometry first, then the block device size, then the end of
 * the file. Open must succeed before Erase or Write, which use its descriptor and leave the reason
 * for a failure in errno.
 */
#include "flash_node.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace devsim {

bool FlashNode::Open(const std::string& path) {
    fd_ = upd::UniqueFd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_) return false;
    mtd_info_user info{};
    if (ioctl(fd_.get(), MEMGETINFO, &info) == 0) {
        mtd_ = true;
        size_ = info.size;
        // A reported 0 becomes 1, so dividing by the geometry stays defined.
        erasesize_ = std::max<uint32_t>(info.erasesize, 1);
        writesize_ = std::max<uint32_t>(info.writesize, 1);
        return true;
    }
    uint64_t bytes = 0;
    if (ioctl(fd_.get(), BLKGETSIZE64, &bytes) == 0) {
        size_ = bytes;
    } else {
        // Moving the file position here is harmless, since Write passes its own offset to pwrite.
        const off_t end = lseek(fd_.get(), 0, SEEK_END);
        size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    return true;
}

bool FlashNode::IsBad(uint64_t offset) const {
    if (!mtd_) return false;
    auto pos = static_cast<loff_t>(offset);
    // NOR answers 0 or EOPNOTSUPP: both mean a good block.
    return ioctl(fd_.get(), MEMGETBADBLOCK, &pos) > 0;
}

bool FlashNode::Erase(uint64_t offset, uint64_t length) const {
    erase_info_user erase{};
    erase.start = static_cast<uint32_t>(offset);
    erase.length = static_cast<uint32_t>(length);
    return ioctl(fd_.get(), MEMERASE, &erase) == 0;
}

bool FlashNode::Write(uint64_t offset, std::string_view data) const {
    // A short write continues where it stopped: 1000 of 4096 bytes taken leaves 3096 for offset +
    // 1000.
    while (!data.empty()) {
        const ssize_t n = pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A zero return sets no errno, so one is supplied, and the loop cannot spin.
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace devsim
