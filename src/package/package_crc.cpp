// The payload checksum of a package file.

#include <fcntl.h>
#include <unistd.h>

#include "package/crc32_mpeg2.h"
#include "package/package_format.h"
#include "package/package_io.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

// Reads from iFd's own offset, which it moves to the payload and leaves at the end of the file.
// *pulCrc is written only on success, so a failed read leaves the caller's value as it was.
int UPDATE_CountFileCrc(int iFd, uint32_t* pulCrc) {
    const std::unique_ptr<unsigned char[]> buf = upd::AllocPkgBuffer();
    if (!buf) {
        UPDATE_PRINT("malloc head memery failed!\n");
        return -1;
    }
    // Seeking beyond the end is no error: with a shorter file the first read returns 0 and the
    // initial value stands as the checksum.
    if (::lseek(iFd, UPDATE_PKG_PAYLOAD_OFFSET, SEEK_SET) < 0) {
        UPDATE_PRINT("lseek packet file failed!\n");
        return -1;
    }
    // The payload is read once from start to end.
    (void)::posix_fadvise(iFd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only
    uint32_t ulCrc = UPDATE_CRC32_INIT;
    for (;;) {
        const ssize_t got = upd::ReadSome(iFd, buf.get(), UPDATE_PKG_BUF_SIZE);
        if (got < 0) {
            UPDATE_PRINT("read head file failed!\n");
            return -1;
        }
        if (got == 0) break;
        // Each block's result seeds the next, so the block sizes don't affect the checksum: 600000
        // payload bytes may arrive as 262144, 262144 and 75712.
        ulCrc = UPDATE_Crc32Mpeg2(buf.get(), static_cast<size_t>(got), ulCrc);
    }
    *pulCrc = ulCrc;
    return 0;
}

int UPDATE_CheckPkgCrc(uint32_t ulCrcNum, const char* pszBinFile) {
    uint32_t ulCount = 0;
    {
        upd::UniqueFd fd(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            UPDATE_LOG("open file %s failed!\n", pszBinFile);
            return -1;
        }
        if (UPDATE_CountFileCrc(fd.get(), &ulCount) != 0) {
            fd.reset();
            UPDATE_LOG("Count crc failed!\n");
            return -1;
        }
    }
    UPDATE_LOG("Read head crc: %u, count file crc: %u.\n", ulCrcNum, ulCount);
    // A mismatch and an unreadable file both give -1; only the log tells them apart.
    return ulCrcNum == ulCount ? 0 : -1;
}
