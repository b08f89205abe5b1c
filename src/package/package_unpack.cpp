// Copying one sub-image out of a package into a file of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "package/package_format.h"
#include "package/package_io.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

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

// Copies *pulRemain bytes, counting them down; stops early at the end of
// the package with 0.
int CopyThroughBuffer(int iIn, int iOut, uint32_t* pulRemain, unsigned char* pucBuf) {
    while (*pulRemain > 0) {
        const ssize_t got = upd::ReadSome(iIn, pucBuf, UPDATE_PKG_BUF_SIZE);
        if (got < 0) {
            UPDATE_REPORT("read bin file fail\n");
            return -1;
        }
        if (got == 0) return 0;
        const size_t put =
            static_cast<size_t>(got) < *pulRemain ? static_cast<size_t>(got) : *pulRemain;
        if (upd::WriteAll(iOut, pucBuf, put) != 0) {
            UPDATE_REPORT("write new file fail\n");
            return -1;
        }
        *pulRemain -= static_cast<uint32_t>(put);
    }
    return 0;
}

int CopyRegion(int iIn, int iOut, uint32_t ulLength, unsigned char* pucBuf) {
    uint32_t ulRemain = ulLength;
    if (!g_useCopyRange.load() || CopyInKernel(iIn, iOut, &ulRemain) == CopyResult::kUseBuffer) {
        if (CopyThroughBuffer(iIn, iOut, &ulRemain, pucBuf) != 0) return -1;
    }
    // The checksum covers only the payload: a damaged table can name an
    // entry past the end, and a short copy would install a cut component.
    if (ulRemain > 0) {
        UPDATE_REPORT("bin file ends before the image: %u of %u bytes copied\n",
                      ulLength - ulRemain, ulLength);
        return -1;
    }
    return 0;
}

// A failed copy leaves nothing of itself: the output file is removed, and
// emptied where the path leads to it through a link (which may name a
// descriptor such as /dev/stdout, and stays).  Devices are left alone.
void DiscardOutput(const char* pszPath, int iOut) {
    struct stat stOut {};
    if (::fstat(iOut, &stOut) != 0 || !S_ISREG(stOut.st_mode)) return;
    struct stat stPath {};
    const bool bSameFile = ::lstat(pszPath, &stPath) == 0 && S_ISREG(stPath.st_mode) &&
                           stPath.st_dev == stOut.st_dev && stPath.st_ino == stOut.st_ino;
    // Best effort: the result -1 already tells the caller.
    if (!bSameFile || ::unlink(pszPath) != 0) (void)::ftruncate(iOut, 0);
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
    if (CopyRegion(in.get(), out.get(), ulLength, buf.get()) != 0) {
        DiscardOutput(pszUnpackFileName, out.get());
        return -1;
    }
    return 0;
}
