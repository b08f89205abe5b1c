// Re-seals the main and the backup environment copy for the region size of
// the incoming boot loader, around the write of that boot loader.
//
// The boot loader on flash reads the copies at its own region size.  The
// backup is re-sealed first, while the main copy still serves the old boot
// loader; then the boot loader is written; then the main copy is re-sealed
// for it, the backup serving it meanwhile.  So a power cut at any point
// leaves the boot loader on flash, old or new, a copy it accepts.  A failed
// write puts the backup back as it was, for the old boot loader.
#include "bootenv/env_store.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "bootenv/env_rules.h"
#include "package/update_version.h"
#include "platform/mtd_access.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

// The argument of MEMERASE (the kernel's erase_info_user).
using FLASH_ERASE_INFO_S = erase_info_user;

struct EnvCopy {
    const char* pszDevice;
    const char* pszName;  // "Env" or "BakEnv", as the messages call it
    const char* pszAllocFailed;
    std::unique_ptr<unsigned char[]> pucBuf;
    upd::UniqueFd fd;
    unsigned char aucOldCrc[4];  // the CRC word as read, to put the copy back
};

// 0 when the seek reached the start; else its result, reported.
int SeekStart(const EnvCopy& stCopy) {
    const off_t lRet = upd::MtdSeek(stCopy.fd.get(), 0);
    if (lRet == 0) return 0;
    UPDATE_REPORT("Failed to opt file postion\n");
    return static_cast<int>(lRet);
}

int ReadCopy(EnvCopy& stCopy, size_t ulSize) {
    const int iRet = SeekStart(stCopy);
    if (iRet != 0) return iRet;
    // A short read is no failure: the bytes not read stay zero.
    if (upd::MtdRead(stCopy.fd.get(), stCopy.pucBuf.get(), ulSize) < 0) {
        UPDATE_REPORT("%s Failed to read flash\n", stCopy.pszName);
        return -1;
    }
    std::memcpy(stCopy.aucOldCrc, stCopy.pucBuf.get(), sizeof stCopy.aucOldCrc);
    return 0;
}

// An erase that stops at a bad block leaves the copy half erased and
// nothing to write it back to: the region must lie inside the partition,
// in whole erase blocks, none of them bad, before anything is erased.
int CheckRegion(const EnvCopy& stCopy, size_t ulSize) {
    mtd_info_user stInfo{};
    if (upd::MtdIoctl(stCopy.fd.get(), MEMGETINFO, &stInfo) != 0) {
        UPDATE_REPORT("%s Failed to get flash info of %s, errno(%s)\n", stCopy.pszName,
                      stCopy.pszDevice, std::strerror(errno));
        return -1;
    }
    if (stInfo.erasesize == 0 || ulSize > stInfo.size || ulSize % stInfo.erasesize != 0) {
        UPDATE_REPORT("%s region 0x%zx does not fit %s (size 0x%x, erase block 0x%x)\n",
                      stCopy.pszName, ulSize, stCopy.pszDevice, stInfo.size, stInfo.erasesize);
        return -1;
    }
    for (size_t ulAt = 0; ulAt < ulSize; ulAt += stInfo.erasesize) {
        loff_t llOffset = static_cast<loff_t>(ulAt);
        const int iBad = upd::MtdIoctl(stCopy.fd.get(), MEMGETBADBLOCK, &llOffset);
        // NOR flash has no bad blocks and may not answer the question.
        if (iBad < 0 && errno == EOPNOTSUPP) return 0;
        if (iBad < 0) {
            UPDATE_REPORT("%s Failed to check block 0x%zx of %s, errno(%s)\n", stCopy.pszName, ulAt,
                          stCopy.pszDevice, std::strerror(errno));
            return -1;
        }
        if (iBad > 0) {
            UPDATE_REPORT("%s has a bad block at 0x%zx of %s, environment left as it is\n",
                          stCopy.pszName, ulAt, stCopy.pszDevice);
            return -1;
        }
    }
    return 0;
}

// Erases the copy's region and writes the buffer back with the CRC word
// given, over the region of the erase record (start 0, the region size).
int WriteCopy(EnvCopy& stCopy, FLASH_ERASE_INFO_S* pstErase, const unsigned char (&aucCrc)[4]) {
    const size_t ulSize = pstErase->length;
    const int iErase = upd::MtdIoctl(stCopy.fd.get(), MEMERASE, pstErase);
    if (iErase != 0) {
        UPDATE_REPORT("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n",
                      stCopy.pszName, pstErase->start, pstErase->length, iErase);
        return iErase;
    }
    unsigned char* const pucBuf = stCopy.pucBuf.get();
    std::memcpy(pucBuf, aucCrc, sizeof aucCrc);
    const int iSeek = SeekStart(stCopy);
    if (iSeek != 0) return iSeek;
    const ssize_t lWritten = upd::MtdWrite(stCopy.fd.get(), pucBuf, ulSize);
    if (lWritten < 0) {
        UPDATE_REPORT("Failed to wirte bakenv");
        return static_cast<int>(lWritten);
    }
    return 0;
}

int ResealCopy(EnvCopy& stCopy, FLASH_ERASE_INFO_S* pstErase) {
    const uint32_t ulCrc = UPDATE_Crc32(0, stCopy.pucBuf.get() + 4, pstErase->length - 4);
    unsigned char aucCrc[4];
    for (size_t i = 0; i < 4; ++i) aucCrc[i] = static_cast<unsigned char>(ulCrc >> (8 * i));
    return WriteCopy(stCopy, pstErase, aucCrc);
}

// The re-seal of both copies: Prepare reads them and does every check that
// can fail before the first erase; Around erases and writes them.
class EnvReseal {
  public:
    EnvReseal() : ulSize_(upd::EnvSizeForImage(g_stVersionInfo.szImagePubVersion)) {}

    int Prepare() {
        for (EnvCopy& stCopy : astCopies_) {
            stCopy.pucBuf.reset(new (std::nothrow) unsigned char[UPDATE_ENV_SIZE_OLD]);
            if (!stCopy.pucBuf) {
                UPDATE_REPORT("%s", stCopy.pszAllocFailed);
                return -1;
            }
            std::memset(stCopy.pucBuf.get(), 0, ulSize_);
        }
        pstErase_.reset(new (std::nothrow) FLASH_ERASE_INFO_S{});
        if (!pstErase_) {
            UPDATE_REPORT("malloc FLASH_ERASE_INFO_S failed.\n");
            return -1;
        }
        pstErase_->start = 0;
        pstErase_->length = static_cast<uint32_t>(ulSize_);
        for (EnvCopy& stCopy : astCopies_) {
            stCopy.fd = upd::MtdOpen(stCopy.pszDevice, O_RDWR | O_SYNC);
            if (!stCopy.fd) {
                UPDATE_REPORT("Failed to open %s\n", stCopy.pszDevice);
                return -1;
            }
        }
        for (EnvCopy& stCopy : astCopies_) {
            const int iRet = ReadCopy(stCopy, ulSize_);
            if (iRet != 0) return iRet;
        }
        for (const EnvCopy& stCopy : astCopies_) {
            const int iRet = SeekStart(stCopy);
            if (iRet != 0) return iRet;
        }
        for (const EnvCopy& stCopy : astCopies_) {
            const int iRet = CheckRegion(stCopy, ulSize_);
            if (iRet != 0) return iRet;
        }
        return 0;
    }

    int Around(const std::function<int()>& write) {
        int iRet = ResealCopy(backup(), pstErase_.get());
        if (iRet != 0) return iRet;
        if (write) {
            iRet = write();
            if (iRet != 0) {
                // The old boot loader may well be there still: give it back
                // its second copy.  A failure here leaves it the main copy.
                if (WriteCopy(backup(), pstErase_.get(), backup().aucOldCrc) != 0)
                    UPDATE_REPORT("BakEnv not restored\n");
                return iRet;
            }
        }
        return ResealCopy(main(), pstErase_.get());
    }

  private:
    EnvCopy& main() { return astCopies_[0]; }
    EnvCopy& backup() { return astCopies_[1]; }

    size_t ulSize_;
    std::unique_ptr<FLASH_ERASE_INFO_S> pstErase_;
    EnvCopy astCopies_[2] = {
        {UPDATE_ENV_DEVICE,     "Env",    "malloc environment failed.\n",     {}, {}, {}},
        {UPDATE_ENV_BAK_DEVICE, "BakEnv", "malloc environment_bak failed.\n", {}, {}, {}},
    };
};

}  // namespace

int update_nvram_CheckEnvCrc() {
    EnvReseal reseal;
    return reseal.Prepare();
}

int update_nvram_UpdateEnvCrcAround(const std::function<int()>& write) {
    EnvReseal reseal;
    const int iRet = reseal.Prepare();
    if (iRet != 0) return iRet;
    return reseal.Around(write);
}

int update_nvram_UpdateEnvCrc() {
    return update_nvram_UpdateEnvCrcAround({});
}
