// The flashcp applet: check that a file region fits the file and an MTD
// device, erase the blocks it will occupy, write it, read it back and
// compare.

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flash/applet_guarded_ops.h"
#include "flash/flash_applets.h"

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

// strtoul with base 0, taken only when the whole word is one number of 32
// bits at most: a word that is partly a number ("12k", "0x", " 1", "-1") or
// a larger one would otherwise put the region somewhere else.
uint32_t ParseNumber(const char* pszText, const char* pszName) {
    // strtoul itself would skip blanks and accept a sign.
    if (std::isdigit(static_cast<unsigned char>(pszText[0])) == 0) Usage(pszName);
    char* pszEnd = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(pszText, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0' || value > UINT32_MAX) Usage(pszName);
    return static_cast<uint32_t>(value);
}

FLASHCP_OPTIONS_S ParseOptions(int argc, char* argv[]) {
    FLASHCP_OPTIONS_S options;
    opterr = 0;  // the usage text is the only complaint about options
    optind = 1;
    for (int opt; (opt = ::getopt(argc, argv, "g:l:o:h")) != -1;) {
        switch (opt) {
            case 'g':
                options.ulFileOffset = ParseNumber(optarg, argv[0]);
                break;
            case 'l':
                options.ulFileLength = ParseNumber(optarg, argv[0]);
                break;
            case 'o':
                options.ulFlashOffset = ParseNumber(optarg, argv[0]);
                break;
            default:
                Usage(argv[0]);
        }
    }
    return options;
}

// The region as the phases see it, checked against FILE and DEVICE.
struct REGION_S {
    uint32_t ulFileOffset;
    uint32_t ulFlashOffset;
    uint32_t ulLength;
    uint32_t ulBlocks;
};

// Refuses, before anything is erased, a region that the erase or the copy
// would fail on, with the message of the phase that would fail: blocks
// erased before such a failure were lost.  Held in 64 bits, so a FILE of
// 4 GiB or more is not cut to a small length.
REGION_S CheckRegion(const FLASHCP_OPTIONS_S& options, const struct stat& stFile, int iFileFd,
                     const mtd_info_user& stInfo, const char* pszDevice) {
    const uint64_t ullLength = options.ulFileLength != 0
                                   ? options.ulFileLength
                                   : static_cast<uint64_t>(std::max<off_t>(stFile.st_size, 0));
    const uint64_t ullBlocks = (ullLength + stInfo.erasesize - 1) / stInfo.erasesize;
    const uint64_t ullEnd = options.ulFlashOffset + ullBlocks * stInfo.erasesize;
    const bool bAligned = options.ulFlashOffset % stInfo.erasesize == 0;
    if (ullBlocks > 0 && (!bAligned || ullEnd > stInfo.size)) {
        // The driver's answer to the first block it would refuse.
        const uint64_t ullRefused =
            !bAligned || options.ulFlashOffset >= stInfo.size
                ? options.ulFlashOffset
                : options.ulFlashOffset +
                      (stInfo.size - options.ulFlashOffset) / stInfo.erasesize * stInfo.erasesize;
        Fail("update: erase error at 0x%llx on %s (error %s)\n",
             static_cast<unsigned long long>(ullRefused), pszDevice, std::strerror(EINVAL));
    }
    upd::applet::SeekOrDie(iFileFd, options.ulFileOffset);
    // Only a regular file has a size to hold the region against; reading a
    // directory fails anyway.
    if (!S_ISREG(stFile.st_mode) || (ullLength > 0 && options.ulFileOffset + ullLength >
                                                          static_cast<uint64_t>(stFile.st_size))) {
        Fail("update: short read\n");
    }
    // Within a 32-bit device now, so the numbers fit.
    return {options.ulFileOffset, options.ulFlashOffset, static_cast<uint32_t>(ullLength),
            static_cast<uint32_t>(ullBlocks)};
}

void EraseRegion(int iDevFd, const char* pszDevice, const REGION_S& region, uint32_t ulEraseSize) {
    uint32_t ulStart = region.ulFlashOffset;
    for (uint32_t i = 1; i <= region.ulBlocks; ++i, ulStart += ulEraseSize) {
        ShowProgress(Phase::kErase, i, region.ulBlocks);
        errno = 0;
        erase_info_user stErase{ulStart, ulEraseSize};
        if (upd::applet::MtdIoctl(iDevFd, MEMERASE, &stErase) < 0) {
            Fail("update: erase error at 0x%llx on %s (error %s)\n",
                 static_cast<unsigned long long>(ulStart), pszDevice, std::strerror(errno));
        }
    }
    EndPhase();
}

// One pass over the region in chunks, FILE's bytes of each in pucFileBuf
// for onChunk(done, chunk); the write and the verify differ only there.
template <typename OnChunk>
void RunCopyPhase(Phase phase, int iFileFd, int iDevFd, const REGION_S& region,
                  unsigned char* pucFileBuf, OnChunk onChunk) {
    upd::applet::SeekOrDie(iFileFd, region.ulFileOffset);
    upd::applet::SeekOrDie(iDevFd, region.ulFlashOffset);
    for (uint32_t ulDone = 0; ulDone < region.ulLength;) {
        const auto ulChunk =
            static_cast<uint32_t>(std::min<size_t>(kChunkSize, region.ulLength - ulDone));
        ShowProgress(phase, ulDone / 1024, region.ulLength / 1024);
        upd::applet::ReadExactOrDie(iFileFd, pucFileBuf, ulChunk);
        onChunk(ulDone, ulChunk);
        ulDone += ulChunk;
    }
    EndPhase();
}

// NAND takes whole pages only: the last chunk of a region that is no page
// multiple is filled up to its page with erased bytes, which leave the
// flash as the erase left it.  Pages that do not divide the chunk buffer
// cannot be written in chunks at all, and are not filled.
uint32_t PaddedLength(uint32_t ulChunk, uint32_t ulWriteSize) {
    if (ulWriteSize <= 1 || kChunkSize % ulWriteSize != 0) return ulChunk;
    return (ulChunk + ulWriteSize - 1) / ulWriteSize * ulWriteSize;
}

void WriteRegion(int iFileFd, int iDevFd, const char* pszDevice, const REGION_S& region,
                 uint32_t ulWriteSize, unsigned char* pucBuf) {
    RunCopyPhase(Phase::kWrite, iFileFd, iDevFd, region, pucBuf,
                 [&](uint32_t ulDone, uint32_t ulChunk) {
                     const uint32_t ulPut = PaddedLength(ulChunk, ulWriteSize);
                     std::memset(pucBuf + ulChunk, 0xff, ulPut - ulChunk);
                     errno = 0;
                     const ssize_t written = upd::applet::WriteFully(iDevFd, pucBuf, ulPut);
                     if (written < static_cast<ssize_t>(ulPut)) {
                         Fail("update: write error at 0x%lx on %s, write returned %d (error %s)\n",
                              static_cast<unsigned long>(ulDone), pszDevice,
                              static_cast<int>(written), std::strerror(errno));
                     }
                 });
}

// Compares FILE's bytes only: the filling of the last page is no part of it.
void VerifyRegion(int iFileFd, int iDevFd, const REGION_S& region, unsigned char* pucFileBuf,
                  unsigned char* pucDevBuf) {
    RunCopyPhase(Phase::kVerify, iFileFd, iDevFd, region, pucFileBuf,
                 [&](uint32_t ulDone, uint32_t ulChunk) {
                     upd::applet::ReadExactOrDie(iDevFd, pucDevBuf, ulChunk);
                     if (std::memcmp(pucFileBuf, pucDevBuf, ulChunk) != 0) {
                         Fail("update: verification mismatch at 0x%lx\n",
                              static_cast<unsigned long>(ulDone));
                     }
                 });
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

    const REGION_S region = CheckRegion(options, stFile, fileFd.get(), stInfo, pszDevice);
    EraseRegion(devFd.get(), pszDevice, region, stInfo.erasesize);
    WriteRegion(fileFd.get(), devFd.get(), pszDevice, region, stInfo.writesize, pucFileBuf.get());
    VerifyRegion(fileFd.get(), devFd.get(), region, pucFileBuf.get(), pucDevBuf.get());
    return 0;
}
