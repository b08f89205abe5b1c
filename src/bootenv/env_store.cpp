// Re-seals the main and the backup environment copy for the region size of
// the incoming boot loader.  One copy is erased and rewritten at a time, so
// that a power cut always leaves the other one whole on flash.
#include "env_store.h"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <new>

#include "env_rules.h"
#include "mtd_access.h"
#include "unique_fd.h"
#include "update_log.h"
#include "update_version.h"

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
    return 0;
}

int ResealCopy(EnvCopy& stCopy, size_t ulSize, FLASH_ERASE_INFO_S* pstErase) {
    const int iErase = upd::MtdIoctl(stCopy.fd.get(), MEMERASE, pstErase);
    if (iErase != 0) {
        UPDATE_REPORT("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n",
                      stCopy.pszName, pstErase->start, pstErase->length, iErase);
        return iErase;
    }
    unsigned char* const pucBuf = stCopy.pucBuf.get();
    const uint32_t ulCrc = UPDATE_Crc32(0, pucBuf + 4, ulSize - 4);
    for (size_t i = 0; i < 4; ++i) pucBuf[i] = static_cast<unsigned char>(ulCrc >> (8 * i));
    const int iSeek = SeekStart(stCopy);
    if (iSeek != 0) return iSeek;
    const ssize_t lWritten = upd::MtdWrite(stCopy.fd.get(), pucBuf, ulSize);
    if (lWritten < 0) {
        UPDATE_REPORT("Failed to wirte bakenv");
        return static_cast<int>(lWritten);
    }
    return 0;
}

}  // namespace

int update_nvram_UpdateEnvCrc() {
    const size_t ulSize = upd::EnvSizeForImage(g_stVersionInfo.szImagePubVersion);
    EnvCopy astCopies[2] = {
        {UPDATE_ENV_DEVICE,     "Env",    "malloc environment failed.\n",     {}, {}},
        {UPDATE_ENV_BAK_DEVICE, "BakEnv", "malloc environment_bak failed.\n", {}, {}},
    };
    for (EnvCopy& stCopy : astCopies) {
        stCopy.pucBuf.reset(new (std::nothrow) unsigned char[UPDATE_ENV_SIZE_OLD]);
        if (!stCopy.pucBuf) {
            UPDATE_REPORT("%s", stCopy.pszAllocFailed);
            return -1;
        }
        std::memset(stCopy.pucBuf.get(), 0, ulSize);
    }
    const std::unique_ptr<FLASH_ERASE_INFO_S> pstErase(new (std::nothrow) FLASH_ERASE_INFO_S{});
    if (!pstErase) {
        UPDATE_REPORT("malloc FLASH_ERASE_INFO_S failed.\n");
        return -1;
    }
    pstErase->start = 0;
    pstErase->length = static_cast<uint32_t>(ulSize);

    for (EnvCopy& stCopy : astCopies) {
        stCopy.fd = upd::MtdOpen(stCopy.pszDevice, O_RDWR | O_SYNC);
        if (!stCopy.fd) {
            UPDATE_REPORT("Failed to open %s\n", stCopy.pszDevice);
            return -1;
        }
    }
    for (EnvCopy& stCopy : astCopies) {
        const int iRet = ReadCopy(stCopy, ulSize);
        if (iRet != 0) return iRet;
    }
    for (const EnvCopy& stCopy : astCopies) {
        const int iRet = SeekStart(stCopy);
        if (iRet != 0) return iRet;
    }
    for (EnvCopy& stCopy : astCopies) {
        const int iRet = ResealCopy(stCopy, ulSize, pstErase.get());
        if (iRet != 0) return iRet;
    }
    return 0;
}
