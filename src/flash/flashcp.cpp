// The flashcp applet: erase the blocks a file region will occupy on an MTD
// device, write the region, read it back and compare.

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applet_guarded_ops.h"
#include "flash_applets.h"

namespace {

using upd::applet::Fail;

constexpr size_t kChunkSize = 8192;

enum class Phase : unsigned { kErase, kWrite, kVerify };

constexpr const char* kPhaseLabel[] = {
    /* kErase  */ "Erasing block",
    /* kWrite  */ "Writing kb",
    /* kVerify */ "Verifying kb",
};

struct FLASHCP_OPTIONS_S {
    uint32_t ulFileOffset = 0;
    uint32_t ulFileLength = 0;  // 0: the size of FILE
    uint32_t ulFlashOffset = 0;
};

void ShowProgress(Phase phase, uint32_t ulDone, uint32_t ulTotal) {
    const uint32_t ulPercent = ulTotal == 0 ? ulDone * 100 : ulDone * 100 / ulTotal;
    (void)std::printf("\r%s: %lu/%lu (%u%%) ", kPhaseLabel[static_cast<unsigned>(phase)],
                      static_cast<unsigned long>(ulDone), static_cast<unsigned long>(ulTotal),
                      ulPercent);
    (void)std::fflush(nullptr);  // progress only; the copy goes on regardless
}

void EndPhase() {
    (void)std::putchar('\n');
}  // progress only

[[noreturn]] void Usage(const char* pszName) {
    Fail("Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszName);
}

// strtoul with base 0, held in 32 bits.  A value beyond 32 bits saturates
// (as strtoul itself does where long has 32 bits) instead of wrapping to a
// small offset that would put the region somewhere else on the device.
uint32_t ParseNumber(const char* pszText) {
    const unsigned long value = std::strtoul(pszText, nullptr, 0);
    return static_cast<uint32_t>(std::min<unsigned long>(value, UINT32_MAX));
}

FLASHCP_OPTIONS_S ParseOptions(int argc, char* argv[]) {
    FLASHCP_OPTIONS_S options;
    opterr = 0;  // the usage text is the only complaint about options
    optind = 1;
    for (int opt; (opt = ::getopt(argc, argv, "g:l:o:h")) != -1;) {
        switch (opt) {
            case 'g':
                options.ulFileOffset = ParseNumber(optarg);
                break;
            case 'l':
                options.ulFileLength = ParseNumber(optarg);
                break;
            case 'o':
                options.ulFlashOffset = ParseNumber(optarg);
                break;
            default:
                Usage(argv[0]);
        }
    }
    return options;
}

void EraseRegion(int iDevFd, const char* pszDevice, uint32_t ulFlashOffset, uint32_t ulLength,
                 uint32_t ulEraseSize) {
    // 64 bits: a length near 4 GiB must not wrap to a block count of zero,
    // which would leave the region unerased under the write.
    const auto ulBlocks =
        static_cast<uint32_t>((uint64_t{ulLength} + ulEraseSize - 1) / ulEraseSize);
    uint64_t ullStart = ulFlashOffset;
    for (uint64_t i = 1; i <= ulBlocks; ++i, ullStart += ulEraseSize) {
        ShowProgress(Phase::kErase, static_cast<uint32_t>(i), ulBlocks);
        errno = 0;
        erase_info_user stErase{static_cast<uint32_t>(ullStart), ulEraseSize};
        // The request holds a 32-bit start: a block past 4 GiB cannot be
        // asked for, and a wrapped start would erase the device's beginning.
        const bool bFits = ullStart <= UINT32_MAX;
        if (!bFits) errno = EINVAL;
        if (!bFits || upd::applet::MtdIoctl(iDevFd, MEMERASE, &stErase) < 0) {
            Fail("update: erase error at 0x%llx on %s (error %s)\n",
                 static_cast<unsigned long long>(ullStart), pszDevice, std::strerror(errno));
        }
    }
    EndPhase();
}

void WriteRegion(int iFileFd, int iDevFd, const char* pszDevice, const FLASHCP_OPTIONS_S& options,
                 uint32_t ulLength, unsigned char* pucBuf) {
    upd::applet::SeekOrDie(iFileFd, options.ulFileOffset);
    upd::applet::SeekOrDie(iDevFd, options.ulFlashOffset);
    for (uint32_t ulDone = 0; ulDone < ulLength;) {
        const auto ulChunk = static_cast<uint32_t>(std::min<size_t>(kChunkSize, ulLength - ulDone));
        ShowProgress(Phase::kWrite, ulDone / 1024, ulLength / 1024);
        upd::applet::ReadExactOrDie(iFileFd, pucBuf, ulChunk);
        errno = 0;
        const ssize_t written = upd::applet::WriteFully(iDevFd, pucBuf, ulChunk);
        if (written < static_cast<ssize_t>(ulChunk)) {
            Fail("update: write error at 0x%lx on %s, write returned %d (error %s)\n",
                 static_cast<unsigned long>(ulDone), pszDevice, static_cast<int>(written),
                 std::strerror(errno));
        }
        ulDone += ulChunk;
    }
    EndPhase();
}

void VerifyRegion(int iFileFd, int iDevFd, const FLASHCP_OPTIONS_S& options, uint32_t ulLength,
                  unsigned char* pucFileBuf, unsigned char* pucDevBuf) {
    upd::applet::SeekOrDie(iFileFd, options.ulFileOffset);
    upd::applet::SeekOrDie(iDevFd, options.ulFlashOffset);
    for (uint32_t ulDone = 0; ulDone < ulLength;) {
        const auto ulChunk = static_cast<uint32_t>(std::min<size_t>(kChunkSize, ulLength - ulDone));
        ShowProgress(Phase::kVerify, ulDone / 1024, ulLength / 1024);
        upd::applet::ReadExactOrDie(iFileFd, pucFileBuf, ulChunk);
        upd::applet::ReadExactOrDie(iDevFd, pucDevBuf, ulChunk);
        if (std::memcmp(pucFileBuf, pucDevBuf, ulChunk) != 0) {
            Fail("update: verification mismatch at 0x%lx\n", static_cast<unsigned long>(ulDone));
        }
        ulDone += ulChunk;
    }
    EndPhase();
}

}  // namespace

int UPDATE_FlashcpMain(int argc, char* argv[]) {
    const auto pucFileBuf = upd::applet::AllocOrDie(kChunkSize);
    const auto pucDevBuf = upd::applet::AllocOrDie(kChunkSize);
    const FLASHCP_OPTIONS_S options = ParseOptions(argc, argv);
    const char* pszFile = optind < argc ? argv[optind] : nullptr;
    const char* pszDevice = optind + 1 < argc ? argv[optind + 1] : nullptr;

    const upd::UniqueFd fileFd = upd::applet::OpenOrDie(pszFile, O_RDONLY);
    struct stat stFile {};
    if (::fstat(fileFd.get(), &stFile) != 0) {
        Fail("update: can't open '%s' (error %s)\n", pszFile, std::strerror(errno));
    }
    const upd::UniqueFd devFd = upd::applet::OpenOrDie(pszDevice, O_RDWR | O_SYNC);

    mtd_info_user stInfo{};
    // An erase size of 0 (a device that cannot be erased) leaves no blocks to
    // count the region in.
    if (upd::applet::MtdIoctl(devFd.get(), MEMGETINFO, &stInfo) < 0 || stInfo.erasesize == 0) {
        Fail("update: %s is not a MTD flash device\n", pszDevice);
    }

    const uint32_t ulLength =
        options.ulFileLength != 0 ? options.ulFileLength : static_cast<uint32_t>(stFile.st_size);
    EraseRegion(devFd.get(), pszDevice, options.ulFlashOffset, ulLength, stInfo.erasesize);
    WriteRegion(fileFd.get(), devFd.get(), pszDevice, options, ulLength, pucFileBuf.get());
    VerifyRegion(fileFd.get(), devFd.get(), options, ulLength, pucFileBuf.get(), pucDevBuf.get());
    return 0;
}
