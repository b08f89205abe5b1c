#include "install/update_worker.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bootenv/env_rules.h"
#include "flash/flash_layout.h"
#include "install/install_plan.h"
#include "install/update_install.h"
#include "package/fetch_command.h"
#include "package/package_fetch.h"
#include "package/package_format.h"
#include "package/temp_files.h"
#include "package/update_request.h"
#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kVersionLen = 128;

// The summary of the last complete update: the version the device ran and
// the one installed, then the date.
void WriteUpdateRecord(char* pszHead) {
    char szPub[kVersionLen] = "Unknown";
    char szNew[kVersionLen] = "Unknown";
    char szInner[kVersionLen] = "Unknown";
    char szDate[11] = {};
    char szTime[12] = {};
    // An unreadable file leaves "Unknown", which the record then shows.
    (void)UPDATE_ReadVersionFile(szPub, szNew, szInner, szDate, szTime);
    upd::VersionHead stHead{};
    upd::SplitVersionHead(pszHead, &stHead);

    const upd::UniqueFile file(std::fopen(UPDATE_RECORD_PATH, "w+"));
    if (!file) {
        UPDATE_PRINT("Open recent update log file %s failed\n", UPDATE_RECORD_PATH);
        return;
    }
    // Write errors leave a short record; the update itself is done.
    (void)std::fprintf(file.get(), "Previous Verion: %s\n", szInner);
    // The package's text ends at a line end: the record keeps its lines.
    const int iInnerLen = static_cast<int>(std::strcspn(stHead.szInnerVersion, "\r\n"));
    (void)std::fprintf(file.get(), "Upgraded Verion: %.*s\n", iInnerLen, stHead.szInnerVersion);
    (void)std::fflush(file.get());
    (void)UPDATE_System("date>>" UPDATE_RECORD_PATH);
}

// What the steps of one run hand on to each other.
struct Run {
    char szFetchName[UPDATE_FETCH_NAME_LEN] = {};
    char szBinFile[UPDATE_FETCH_NAME_LEN] = {};
    char szHead[UPDATE_PKG_HEAD_SIZE] = {};
    // The validity check splits szHead in place; the update record needs it whole.
    char szHeadCopy[UPDATE_PKG_HEAD_SIZE] = {};
    std::unique_ptr<char[]> pszList;  // the compatible board list, until the installation
    std::unique_ptr<UPDATE_FILE_STRUCT_S[]> pstTable;
    UPDATE_LOAD_INFO_S stLoad{};
};

// What a failed run leaves behind: the worker removes nothing, except the
// temporary files of a package that a verify-only run found bad.
enum class Files : uint8_t { kKept, kRemoved };

// The steps of a run return true when the run goes on after them.
constexpr bool kGoOn = true;
constexpr bool kEnd = false;

// The one end of a failed run, after its report: the clean-up, then the
// code, after which the driver may end the process at once.
[[nodiscard]] bool Fail(int iCode, Files eFiles = Files::kKept) {
    if (eFiles == Files::kRemoved) (void)UPDATE_CleanAll();  // a failed clean-up changes nothing
    UPDATE_SetFailed(iCode);
    return kEnd;
}

bool AsksForBootLoader(const UPDATE_PARA_S& stPara) {
    return (stPara.UpdateType & UPDATE_TYPE_UBOOT) != 0;
}

[[nodiscard]] bool Begin(const UPDATE_PARA_S& stPara) {
    UPDATE_LOG("UPDATE_LoadUpdate\n");
    if (UPDATE_TransFetchesIntoTmp(stPara.TransType) && g_bServicesStopped == 0)
        UPDATE_StopServices();
    return kGoOn;
}

[[nodiscard]] bool FetchPackage(const UPDATE_PARA_S& stPara, Run& run) {
    run.pszList.reset(new (std::nothrow) char[UPDATE_PKG_COMPAT_SIZE]());
    if (!run.pszList) {
        UPDATE_REPORT("compare version failed.\n");
        return Fail(-1);
    }
    UPDATE_GetBinFileName(&stPara, run.szFetchName, run.szBinFile);
    const int iRet =
        UPDATE_GetBinVersion(stPara.TransType, stPara.remote, stPara.user, stPara.password,
                             run.szFetchName, stPara.url, run.szHead, run.pszList.get());
    if (iRet != 0) {
        UPDATE_REPORT("compare version failed.\n");
        return Fail(iRet);
    }
    return kGoOn;
}

[[nodiscard]] bool ReadTable(Run& run) {
    run.pstTable = UPDATE_ReadFileStruct(run.szBinFile, &run.stLoad.ulFileCount);
    if (!run.pstTable) {
        UPDATE_REPORT("update failed! please try again!\n");
        return Fail(-1);
    }
    return kGoOn;
}

[[nodiscard]] bool ConfirmBootLoader(const UPDATE_PARA_S& stPara) {
    if (!AsksForBootLoader(stPara) || (stPara.UpdateType & UPDATE_TYPE_HANDOVER) != 0) return kGoOn;
    UPDATE_REPORT("warning: it will be a risk to update u-boot!");
    if (UPDATE_ConfirmUboot() != 0) {
        UPDATE_REPORT("\r\nuser quit updating u-boot.bin!\n");
        return Fail(-1);
    }
    // Nobody reads the status any more; the console has the failure.
    if (g_bWatchGaveUp) {
        UPDATE_LOG("answer after the watch gave up, boot loader left as it is\n");
        return kEnd;
    }
    return kGoOn;
}

[[nodiscard]] bool CheckValid(const UPDATE_PARA_S& stPara, Run& run) {
    std::memcpy(run.szHeadCopy, run.szHead, sizeof run.szHead);
    const int iRet = UPDATE_CheckUpdateValid(stPara.ForceFlag, run.szHead, run.pszList.get(),
                                             &run.stLoad.ulCrcNum);
    if (iRet != 0) {
        UPDATE_REPORT("check update valid failed.\n");
        return Fail(iRet);
    }
    return kGoOn;
}

[[nodiscard]] bool CheckEnvReseal(const UPDATE_PARA_S& stPara, Run& run) {
    if (!AsksForBootLoader(stPara)) return kGoOn;
    if (update_nvram_NeedUpdateEnvCrc() != 1) {
        UPDATE_REPORT("\nno need to update envcrc bakenvcrc. \n");
        return kGoOn;
    }
    // The copies are re-sealed around the boot loader's write, by the
    // updater that writes it; here only what can fail before anything is
    // erased is checked.
    const int iRet = update_nvram_CheckEnvCrc();
    if (iRet != 0) {
        UPDATE_REPORT("\nfailed to update back env iRet %d.\n", iRet);
        return Fail(-1);
    }
    run.stLoad.bResealEnv = 1;
    return kGoOn;
}

[[nodiscard]] bool RevertSlaveEnv() {
    if (UPDATE_NeedSlaveEnvRevert() != 1) return kGoOn;
    const int iRet = update_nvram_UpdateEnv(0);
    if (iRet != 0) {
        UPDATE_REPORT("failed to update back env iRet %d.\n", iRet);
        return Fail(-1);
    }
    return kGoOn;
}

[[nodiscard]] bool CopyModelFiles(Run& run) {
    if (UPDATE_NeedCopyModel() == 1) UPDATE_CopyModel();
    run.pszList.reset();
    return kGoOn;
}

// The checksum of a verify-only run, then what the installation would
// refuse: a package it would refuse is no good package, and is refused
// before the services stop.
[[nodiscard]] bool CheckPackage(const UPDATE_PARA_S& stPara, Run& run) {
    const bool bVerifyOnly = stPara.CheckFlag == 1;
    run.stLoad.pstPara = &stPara;
    run.stLoad.pszBinFile = run.szBinFile;
    run.stLoad.pstFileStruct = run.pstTable.get();
    if (bVerifyOnly && UPDATE_CheckPkgCrc(run.stLoad.ulCrcNum, run.szBinFile) != 0) {
        UPDATE_REPORT("update check crc failed.\n");
        return Fail(-4, Files::kRemoved);
    }
    if (UPDATE_CheckInstall(&run.stLoad) != 0) {
        if (!bVerifyOnly) UPDATE_REPORT("update failed! please try again!, ulRet=%d\n", -1);
        return Fail(-1);
    }
    if (!bVerifyOnly) return kGoOn;
    UPDATE_SetStatus(0, 0, 1);  // the done mark; the package stays
    return kEnd;
}

[[nodiscard]] bool Install(Run& run) {
    if (g_bServicesStopped == 0) UPDATE_StopServices();
    const int iRet = UPDATE_UpdateAll(&run.stLoad);
    if (iRet != 0) {
        UPDATE_REPORT("update failed! please try again!, ulRet=%d\n", iRet);
        return Fail(iRet);
    }
    return kGoOn;
}

[[nodiscard]] bool Finish(const UPDATE_PARA_S& stPara, Run& run) {
    UPDATE_SetRate(99);
    if (stPara.CheckFlag == 0) UPDATE_SetRate(100);
    if (g_pstFlashLayout != nullptr &&
        upd::CoversAll(stPara.UpdateType, g_pstFlashLayout->ulSupportType)) {
        WriteUpdateRecord(run.szHeadCopy);
    }
    UPDATE_REPORT("done!\n");
    (void)UPDATE_CleanPackage();  // what is left over, the next run removes
    return kEnd;
}

void LoadUpdate(const UPDATE_PARA_S& stPara) {
    Run run;
    // The steps in their order; a failing one reports, then ends the run
    // through Fail.
    // clang-format off
    (void)(Begin(stPara) &&
           FetchPackage(stPara, run) &&
           ReadTable(run) &&
           ConfirmBootLoader(stPara) &&
           CheckValid(stPara, run) &&
           CheckEnvReseal(stPara, run) &&
           RevertSlaveEnv() &&
           CopyModelFiles(run) &&
           CheckPackage(stPara, run) &&
           Install(run) &&
           Finish(stPara, run));
    // clang-format on
}

}  // namespace

void* UPDATE_LoadUpdate(void* pvPara) {
    LoadUpdate(*static_cast<const UPDATE_PARA_S*>(pvPara));
    UPDATE_MarkWorkerEnded();
    return nullptr;
}
