// Copying one sub-image out of a package into a file of its own.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "package_format.h"
#include "package_io.h"
#include "unique_fd.h"
#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";

std::atomic<bool> g_useCopyRange{true};

enum class CopyResult { kDone, kFailed, kUseBuffer };

// Lets the kernel copy without a trip through user space.  Any error, also
// EXDEV, EINVAL or ENOSYS where the two files cannot do this, hands the rest
// to the buffer loop, which reports read and write errors with their own
// messages.  Both descriptors' offsets advance with what was copied.
CopyResult CopyInKernel(int iIn, int iOut, uint32_t* pulRemain) {
    while (*pulRemain > 0) {
        const ssize_t copied = ::copy_file_range(iIn, nullptr, iOut, nullptr, *pulRemain, 0);
        if (copied < 0) {
            if (errno == EINTR) continue;
            return CopyResult::kUseBuffer;
        }
        if (copied == 0) return CopyResult::kDone;  // the package ends early
        *pulRemain -= static_cast<uint32_t>(copied);
    }
    return CopyResult::kDone;
}

int CopyThroughBuffer(int iIn, int iOut, uint32_t ulRemain, unsigned char* pucBuf) {
    while (ulRemain > 0) {
        const ssize_t got = upd::ReadSome(iIn, pucBuf, UPDATE_PKG_BUF_SIZE);
        if (got < 0) {
            UPDATE_REPORT("read bin file fail\n");
            return -1;
        }
        if (got == 0) return 0;
        const size_t put =
            static_cast<size_t>(got) < ulRemain ? static_cast<size_t>(got) : ulRemain;
        if (upd::WriteAll(iOut, pucBuf, put) != 0) {
            UPDATE_REPORT("write new file fail\n");
            return -1;
        }
        ulRemain -= static_cast<uint32_t>(put);
    }
    return 0;
}

}  // namespace

namespace upd {
void UnpackUseCopyRangeForTest(bool bUse) {
    g_useCopyRange.store(bUse);
}
}  // namespace upd

int UPDATE_UnpackFile(const char* pszBinFile, uint32_t ulOffset, uint32_t ulLength,
                      const char* pszUnpackFileName) {
    const std::unique_ptr<unsigned char[]> buf = upd::AllocPkgBuffer();
    if (!buf) {
        UPDATE_PRINT("malloc head memery failed!\n");
        return -1;
    }
    upd::UniqueFd in(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!in) {
        UPDATE_REPORT("Get Binfile: %s failed\n", pszBinFile);
        return -1;
    }
    if (::lseek(in.get(), static_cast<off_t>(ulOffset), SEEK_SET) < 0) {
        UPDATE_REPORT("lseek image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    upd::UniqueFd out(::open(pszUnpackFileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    if (!out) {
        UPDATE_REPORT("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return -1;
    }
    uint32_t ulRemain = ulLength;
    if (g_useCopyRange.load()) {
        if (CopyInKernel(in.get(), out.get(), &ulRemain) == CopyResult::kDone) return 0;
    }
    return CopyThroughBuffer(in.get(), out.get(), ulRemain, buf.get());
}
