#include "install/update_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "bootenv/env_rules.h"
#include "custom/update_custom.h"
#include "install/install_plan.h"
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

// The plan of the run on the chosen layout; none (reported) without one.
std::optional<upd::InstallPlan> PlanRun(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    if (g_pstFlashLayout == nullptr) {
        UPDATE_REPORT("update no flash layout chosen.\n");
        return std::nullopt;
    }
    return upd::PlanInstall(*pstLoadInfo->pstPara, *g_pstFlashLayout,
                            upd::CarriedUpdater(pstLoadInfo).ulFileLength != 0);
}

int CheckPlanned(const UPDATE_LOAD_INFO_S* pstLoadInfo, const upd::InstallPlan& plan) {
    if (upd::CheckSubImages(pstLoadInfo, plan.ulPassBits) != 0) return -1;
    return upd::CheckComponentWrites(pstLoadInfo, plan.ulPassBits, plan.ulOwnPassBits);
}

// The worker's context with the fields of one pass of the plan.
UPDATE_LOAD_INFO_S ForPass(const UPDATE_LOAD_INFO_S& stRun, const upd::InstallPass& pass) {
    UPDATE_LOAD_INFO_S stPass = stRun;
    stPass.ulUpdateType = pass.ulUpdateType;
    stPass.pszImageName = pass.pszImageName;
    stPass.bHandOver = pass.bHandOver ? 1 : 0;
    stPass.bCheckCrc = pass.bCheckCrc ? 1 : 0;
    return stPass;
}

upd::StepResult CheckCrc(const UPDATE_LOAD_INFO_S* pstLoadInfo, UPDATE_LINK_INFO_S* /*link*/) {
    if (pstLoadInfo->bCheckCrc == 0 ||
        UPDATE_CheckPkgCrc(pstLoadInfo->ulCrcNum, pstLoadInfo->pszBinFile) == 0) {
        return upd::GoOn();
    }
    UPDATE_REPORT("update check crc failed.\n");
    (void)UPDATE_CleanAll();  // the result stays the mismatch
    return upd::End(-4);
}

upd::StepResult RemoveOem(const UPDATE_LOAD_INFO_S* /*pass*/, UPDATE_LINK_INFO_S* /*link*/) {
    UPDATE_LOG("rm oem \n");
    char szCmd[512];
    (void)upd::FormatText(szCmd, sizeof szCmd, "rm -rf %s", "/tmp/oem");  // fits
    const int iRet = UPDATE_System(szCmd);
    if (iRet == 0) return upd::GoOn();
    UPDATE_LOG("rm oem : %s failed.\n", szCmd);
    return upd::End(iRet);
}

// The NAND and NOR tools get the package path as one word of a command
// split at blanks; one that would not arrive whole fails every write after
// its partition was erased, so it is refused before anything is.
upd::StepResult RefuseSplitPath(const UPDATE_LOAD_INFO_S* pstLoadInfo,
                                UPDATE_LINK_INFO_S* /*link*/) {
    if (g_pstFlashLayout->ulFlashType == UPDATE_FLASH_EMMC ||
        upd::IsExecWord(pstLoadInfo->pszBinFile)) {
        return upd::GoOn();
    }
    UPDATE_REPORT("update package path %s is no single word of at most 63 characters.\n",
                  pstLoadInfo->pszBinFile);
    return upd::End(-1);
}

upd::StepResult CarryLanguage(const UPDATE_LOAD_INFO_S* /*pass*/, UPDATE_LINK_INFO_S* /*link*/) {
    UPDATE_LoadLanguageCfg();  // the installation goes on without the settings
    return upd::GoOn();
}

// The flash writer runs its applets through "/tmp/busybox": make it this
// updater unless it is one already.
upd::StepResult ProvideBusybox(const UPDATE_LOAD_INFO_S* /*pass*/, UPDATE_LINK_INFO_S* /*link*/) {
    if (IsRunnable(kBusybox)) return upd::GoOn();
    char szCmd[512];
    if (IsRunnable("/tmp/update")) {
        (void)upd::FormatText(szCmd, sizeof szCmd, "ln -s %s %s", "/tmp/update", kBusybox);
    } else {
        char szSelf[64];
        if (upd::ReadSelfExe(szSelf, sizeof szSelf) != 0) {
            UPDATE_REPORT("read update link failed, error: %s\n", std::strerror(errno));
            return upd::End(-1);
        }
        const std::string self = upd::ShellQuote(szSelf);
        (void)upd::FormatText(szCmd, sizeof szCmd, "cp  -f %s %s", self.c_str(), kBusybox);  // fits
    }
    const int iRet = UPDATE_System(szCmd);
    if (iRet == 0) return upd::GoOn();
    UPDATE_REPORT("exec cmd %s failed\n", szCmd);
    return upd::End(iRet);
}

upd::StepResult Customise(const UPDATE_LOAD_INFO_S* pstLoadInfo, UPDATE_LINK_INFO_S* /*link*/) {
    const UPDATE_FILE_STRUCT_S stCustom =
        upd::EntryAt(pstLoadInfo, upd::ProgramIndex() + UPDATE_PKG_OEM_AFTER_PROGRAM);
    UPDATE_LOG("customization length: %d.\n", static_cast<int>(stCustom.ulFileLength));
    if (stCustom.ulFileLength == 0 || (pstLoadInfo->ulUpdateType & UPDATE_TYPE_UBOOT) != 0) {
        return upd::GoOn();
    }
    return upd::ApplyCustomisation(pstLoadInfo);
}

upd::StepResult StopGarbageCollectors(const UPDATE_LOAD_INFO_S* pstLoadInfo,
                                      UPDATE_LINK_INFO_S* /*link*/) {
    if ((pstLoadInfo->ulUpdateType & 0x3f) != 0) UPDATE_KillJffs2Gc();
    return upd::GoOn();
}

upd::StepResult WriteComponents(const UPDATE_LOAD_INFO_S* pstLoadInfo,
                                UPDATE_LINK_INFO_S* /*link*/) {
    return upd::WriteComponents(pstLoadInfo);
}

upd::StepResult FixSlaveEnv(const UPDATE_LOAD_INFO_S* /*pass*/, UPDATE_LINK_INFO_S* /*link*/) {
    if (UPDATE_NeedSlaveEnvFix() != 1) return upd::GoOn();
    const int iFix = update_nvram_UpdateEnv(1);
    return iFix != 0 ? upd::End(iFix) : upd::GoOnWith(iFix);
}

using PassStep = upd::StepResult (*)(const UPDATE_LOAD_INFO_S*, UPDATE_LINK_INFO_S*);

// The steps of a pass in their order; a handover pass ends at the handover.
// clang-format off
constexpr PassStep kPassSteps[] = {
    CheckCrc,
    RemoveOem,
    upd::HandOver,
    RefuseSplitPath,
    CarryLanguage,
    ProvideBusybox,
    Customise,
    StopGarbageCollectors,
    WriteComponents,
    FixSlaveEnv,
};
// clang-format on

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

UPDATE_FILE_STRUCT_S CarriedUpdater(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    return EntryAt(pstLoadInfo, ProgramIndex() + UPDATE_PKG_UPDATER_AFTER_PROGRAM);
}

}  // namespace upd

int UPDATE_CheckInstall(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    const std::optional<upd::InstallPlan> plan = PlanRun(pstLoadInfo);
    return plan ? CheckPlanned(pstLoadInfo, *plan) : -1;
}

int UPDATE_UpdateAll(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    const std::optional<upd::InstallPlan> plan = PlanRun(pstLoadInfo);
    // Nothing is erased before every write of the run is known to fit.
    if (!plan || CheckPlanned(pstLoadInfo, *plan) != 0) return -1;
    for (const upd::InstallPass& pass : plan->Passes()) {
        const UPDATE_LOAD_INFO_S stPass = ForPass(*pstLoadInfo, pass);
        const int iRet = UPDATE_InstallPass(&stPass);
        if (iRet != 0) {
            UPDATE_REPORT("update %s failed! ulRet=%d\n", pass.pszImageName, iRet);
            return iRet;
        }
    }
    return 0;
}

int UPDATE_InstallPass(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    UPDATE_LINK_INFO_S stLink{};
    const int iRet = UPDATE_InstallImages(pstLoadInfo, &stLink);
    // A failed rename is reported there and does not change the result.
    if (stLink.bLinked != 0) (void)upd::RestoreBinName(&stLink);
    return iRet;
}

int UPDATE_InstallImages(const UPDATE_LOAD_INFO_S* pstLoadInfo, UPDATE_LINK_INFO_S* pstLinkInfo) {
    upd::PassResult result;
    for (const PassStep step : kPassSteps) {
        if (result.Ends(step(pstLoadInfo, pstLinkInfo))) break;
    }
    return result.Get();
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
