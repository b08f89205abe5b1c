#include "install/update_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bootenv/env_rules.h"
#include "custom/update_custom.h"
#include "install/install_steps.h"
#include "package/temp_files.h"
#include "package/update_version.h"
#include "platform/command_runner.h"
#include "platform/platform_probes.h"
#include "platform/process_image.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kBusybox = "/tmp/busybox";

bool IsRunnable(const char* pszPath) {
    return ::access(pszPath, R_OK | X_OK) == 0;
}

// The flash writer runs its applets through "/tmp/busybox": make it this
// updater unless it is one already.  Returns 0 or the result ending the pass.
int ProvideBusybox() {
    if (IsRunnable(kBusybox)) return 0;
    char szCmd[512];
    if (IsRunnable("/tmp/update")) {
        (void)upd::FormatText(szCmd, sizeof szCmd, "ln -s %s %s", "/tmp/update", kBusybox);
    } else {
        char szSelf[64];
        if (upd::ReadSelfExe(szSelf, sizeof szSelf) != 0) {
            UPDATE_REPORT("read update link failed, error: %s\n", std::strerror(errno));
            return -1;
        }
        const std::string self = upd::ShellQuote(szSelf);
        (void)upd::FormatText(szCmd, sizeof szCmd, "cp  -f %s %s", self.c_str(), kBusybox);  // fits
    }
    const int iRet = UPDATE_System(szCmd);
    if (iRet != 0) UPDATE_REPORT("exec cmd %s failed\n", szCmd);
    return iRet;
}

// The passes a request makes: the "all" pass when it asks for the whole set
// as the board has it, then one pass for each bit of ulRest.  ulBits: every
// bit the passes carry, with the handover bit of the request.
struct Passes {
    bool bAllPass;
    uint32_t ulRest;
    uint32_t ulBits;
};

Passes PlanPasses(uint16_t usRequest) {
    const uint32_t ulSupport = g_pstFlashLayout->ulSupportType;
    Passes passes{};
    passes.ulRest = usRequest & ~uint32_t{UPDATE_TYPE_HANDOVER};
    passes.bAllPass = ((ulSupport ^ passes.ulRest) & UPDATE_TYPE_ALL) == 0;
    if (passes.bAllPass) passes.ulRest &= ~uint32_t{UPDATE_TYPE_ALL};
    passes.ulBits = (passes.bAllPass ? (UPDATE_TYPE_ALL & ulSupport) : 0) | passes.ulRest |
                    (usRequest & UPDATE_TYPE_HANDOVER);
    return passes;
}

// Runs a pass and reports its failure under the pass name.
int RunPass(UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulBits, const char* pszName) {
    pstLoadInfo->ulUpdateType = ulBits;
    pstLoadInfo->pszImageName = pszName;
    const int iRet = UPDATE_InstallPass(pstLoadInfo);
    if (iRet != 0) UPDATE_REPORT("update %s failed! ulRet=%d\n", pszName, iRet);
    return iRet;
}

}  // namespace

namespace upd {

uint32_t ProgramIndex() {
    return g_pstFlashLayout->astImage[UPDATE_IMG_PROGRAM].ulFileIndex;
}

UPDATE_FILE_STRUCT_S EntryAt(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulIndex) {
    const UPDATE_FILE_STRUCT_S* pstEntry =
        UPDATE_GetFileEntry(pstLoadInfo->pstFileStruct, pstLoadInfo->ulFileCount, ulIndex);
    return pstEntry != nullptr ? *pstEntry : UPDATE_FILE_STRUCT_S{};
}

}  // namespace upd

int UPDATE_CheckInstall(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    if (g_pstFlashLayout == nullptr) {
        UPDATE_REPORT("update no flash layout chosen.\n");
        return -1;
    }
    const Passes passes = PlanPasses(pstLoadInfo->pstPara->UpdateType);
    if (upd::CheckSubImages(pstLoadInfo, passes.ulBits) != 0) return -1;
    return upd::CheckComponentWrites(pstLoadInfo, passes.ulBits, passes.ulRest);
}

int UPDATE_UpdateAll(UPDATE_LOAD_INFO_S* pstLoadInfo) {
    // Nothing is erased before every write of the run is known to fit.
    if (UPDATE_CheckInstall(pstLoadInfo) != 0) return -1;
    const Passes passes = PlanPasses(pstLoadInfo->pstPara->UpdateType);
    const uint32_t ulRest = passes.ulRest;
    if (passes.bAllPass) {
        const int iRet = RunPass(pstLoadInfo, UPDATE_TYPE_ALL, "All.bin");
        if (iRet != 0) return iRet;
    }
    for (uint32_t i = 0; i < UPDATE_IMAGE_NAME_COUNT; ++i) {
        if ((ulRest & (1U << i)) == 0) continue;
        const int iRet = RunPass(pstLoadInfo, 1U << i, UPDATE_IMAGE_NAMES[i]);
        if (iRet != 0) return iRet;
    }
    return 0;
}

int UPDATE_InstallPass(UPDATE_LOAD_INFO_S* pstLoadInfo) {
    UPDATE_LINK_INFO_S stLink{};
    if (pstLoadInfo->ulUpdateType == UPDATE_TYPE_ALL) {
        pstLoadInfo->ulUpdateType = UPDATE_TYPE_ALL & g_pstFlashLayout->ulSupportType;
    }
    if ((pstLoadInfo->pstPara->UpdateType & UPDATE_TYPE_HANDOVER) != 0) {
        pstLoadInfo->ulUpdateType |= UPDATE_TYPE_HANDOVER;
    }
    const int iRet = UPDATE_InstallImages(pstLoadInfo, &stLink);
    // A failed rename is reported there and does not change the result.
    if (stLink.bLinked != 0) (void)upd::RestoreBinName(&stLink);
    return iRet;
}

int UPDATE_InstallImages(UPDATE_LOAD_INFO_S* pstLoadInfo, UPDATE_LINK_INFO_S* pstLinkInfo) {
    const uint32_t ulType = pstLoadInfo->ulUpdateType;
    if (pstLoadInfo->pstPara->ForceFlag != 1 &&
        UPDATE_CheckPkgCrc(pstLoadInfo->ulCrcNum, pstLoadInfo->pszBinFile) != 0) {
        UPDATE_REPORT("update check crc failed.\n");
        (void)UPDATE_CleanAll();  // the result stays the mismatch
        return -4;
    }
    UPDATE_LOG("rm oem \n");
    char szCmd[512];
    (void)upd::FormatText(szCmd, sizeof szCmd, "rm -rf %s", "/tmp/oem");  // fits
    int iResult = UPDATE_System(szCmd);
    if (iResult != 0) {
        UPDATE_LOG("rm oem : %s failed.\n", szCmd);
        return iResult;
    }
    if (upd::HandOver(pstLoadInfo, ulType, pstLinkInfo, &iResult)) return iResult;

    // The NAND and NOR tools get the package path as one word of a command
    // split at blanks; one that would not arrive whole fails every write
    // after its partition was erased, so it is refused before anything is.
    if (g_pstFlashLayout->ulFlashType != UPDATE_FLASH_EMMC &&
        !upd::IsExecWord(pstLoadInfo->pszBinFile)) {
        UPDATE_REPORT("update package path %s is no single word of at most 63 characters.\n",
                      pstLoadInfo->pszBinFile);
        return -1;
    }

    UPDATE_LoadLanguageCfg();  // the installation goes on without the settings
    iResult = ProvideBusybox();
    if (iResult != 0) return iResult;

    const UPDATE_FILE_STRUCT_S stCustom =
        upd::EntryAt(pstLoadInfo, upd::ProgramIndex() + UPDATE_PKG_OEM_AFTER_PROGRAM);
    UPDATE_LOG("customization length: %d.\n", static_cast<int>(stCustom.ulFileLength));
    if (stCustom.ulFileLength != 0 && (ulType & UPDATE_TYPE_UBOOT) == 0 &&
        !upd::ApplyCustomisation(pstLoadInfo, &iResult)) {
        return iResult;
    }
    if ((ulType & 0x3f) != 0) UPDATE_KillJffs2Gc();
    if (!upd::WriteComponents(pstLoadInfo, ulType, &iResult)) return iResult;

    if (UPDATE_NeedSlaveEnvFix() == 1) {
        const int iFix = update_nvram_UpdateEnv(1);
        if (iFix != 0) return iFix;
        iResult = iFix;
    }
    return iResult;
}

int UPDATE_NeedSlaveEnvFix() {
    const char* pszLocal = g_stVersionInfo.szLocalPubVersion;
    const char* pszImage = g_stVersionInfo.szImagePubVersion;
    if (std::strncmp(pszLocal + 1, "31", 2) == 0 && std::strncmp(pszLocal + 3, "19", 2) < 0 &&
        std::strncmp(pszImage + 3, "19", 2) >= 0) {
        UPDATE_REPORT("\nneed to update slave uboot\n");
        return 1;
    }
    return 0;
}
