#include "install/update_worker.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bootenv/env_rules.h"
#include "flash/flash_layout.h"
#include "install/update_install.h"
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

bool CoversAll(const UPDATE_PARA_S& stPara) {
    const uint32_t ulSupport = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportType : 0;
    return ((ulSupport ^ stPara.UpdateType) & UPDATE_TYPE_ALL) == 0;
}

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

// The steps of one run; every failure ends in UPDATE_SetFailed.
void LoadUpdate(const UPDATE_PARA_S& stPara) {
    char szFetchName[UPDATE_FETCH_NAME_LEN] = {};
    char szBinFile[UPDATE_FETCH_NAME_LEN] = {};
    char szHead[UPDATE_PKG_HEAD_SIZE] = {};
    UPDATE_LOG("UPDATE_LoadUpdate\n");

    if (UPDATE_TransFetchesIntoTmp(stPara.TransType) && g_bServicesStopped == 0)
        UPDATE_StopServices();

    std::unique_ptr<char[]> pszList(new (std::nothrow) char[UPDATE_PKG_COMPAT_SIZE]());
    if (!pszList) {
        UPDATE_REPORT("compare version failed.\n");
        UPDATE_SetFailed(-1);
        return;
    }
    UPDATE_GetBinFileName(&stPara, szFetchName, szBinFile);
    int iRet = UPDATE_GetBinVersion(stPara.TransType, stPara.remote, stPara.user, stPara.password,
                                    szFetchName, stPara.url, szHead, pszList.get());
    if (iRet != 0) {
        UPDATE_REPORT("compare version failed.\n");
        UPDATE_SetFailed(iRet);
        return;
    }

    UPDATE_LOAD_INFO_S stLoad{};
    const auto pstTable = UPDATE_ReadFileStruct(szBinFile, &stLoad.ulFileCount);
    if (!pstTable) {
        UPDATE_REPORT("update failed! please try again!\n");
        UPDATE_SetFailed(-1);
        return;
    }
    if ((stPara.UpdateType & UPDATE_TYPE_UBOOT) != 0 &&
        (stPara.UpdateType & UPDATE_TYPE_HANDOVER) == 0) {
        UPDATE_REPORT("warning: it will be a risk to update u-boot!");
        if (UPDATE_ConfirmUboot() != 0) {
            UPDATE_REPORT("\r\nuser quit updating u-boot.bin!\n");
            UPDATE_SetFailed(-1);
            return;
        }
        // Nobody reads the status any more; the console has the failure.
        if (g_bWatchGaveUp) {
            UPDATE_LOG("answer after the watch gave up, boot loader left as it is\n");
            return;
        }
    }

    // The check splits the head in place; the record needs it whole.
    char szHeadCopy[UPDATE_PKG_HEAD_SIZE];
    std::memcpy(szHeadCopy, szHead, sizeof szHead);
    iRet = UPDATE_CheckUpdateValid(stPara.ForceFlag, szHead, pszList.get(), &stLoad.ulCrcNum);
    if (iRet != 0) {
        UPDATE_REPORT("check update valid failed.\n");
        UPDATE_SetFailed(iRet);
        return;
    }

    if ((stPara.UpdateType & UPDATE_TYPE_UBOOT) != 0) {
        if (update_nvram_NeedUpdateEnvCrc() == 1) {
            // The copies are re-sealed around the boot loader's write, by
            // the updater that writes it; here only what can fail before
            // anything is erased is checked.
            iRet = update_nvram_CheckEnvCrc();
            if (iRet != 0) {
                UPDATE_REPORT("\nfailed to update back env iRet %d.\n", iRet);
                UPDATE_SetFailed(-1);
                return;
            }
            stLoad.bResealEnv = 1;
        } else {
            UPDATE_REPORT("\nno need to update envcrc bakenvcrc. \n");
        }
    }
    if (UPDATE_NeedSlaveEnvRevert() == 1) {
        iRet = update_nvram_UpdateEnv(0);
        if (iRet != 0) {
            UPDATE_REPORT("failed to update back env iRet %d.\n", iRet);
            UPDATE_SetFailed(-1);
            return;
        }
    }
    if (UPDATE_NeedCopyModel() == 1) UPDATE_CopyModel();
    pszList.reset();

    stLoad.pstPara = &stPara;
    stLoad.ulUpdateType = stPara.UpdateType;
    stLoad.pszBinFile = szBinFile;
    stLoad.pstFileStruct = pstTable.get();
    if (stPara.CheckFlag == 1 && UPDATE_CheckPkgCrc(stLoad.ulCrcNum, szBinFile) != 0) {
        UPDATE_REPORT("update check crc failed.\n");
        (void)UPDATE_CleanAll();  // a failed clean-up changes nothing here
        UPDATE_SetFailed(-4);
        return;
    }
    // A package the installation would refuse is no good package, and is
    // refused before the services stop.
    if (UPDATE_CheckInstall(&stLoad) != 0) {
        if (stPara.CheckFlag != 1)
            UPDATE_REPORT("update failed! please try again!, ulRet=%d\n", -1);
        UPDATE_SetFailed(-1);
        return;
    }
    if (stPara.CheckFlag == 1) {
        UPDATE_SetStatus(0, 0, 1);
        return;
    }

    if (g_bServicesStopped == 0) UPDATE_StopServices();
    iRet = UPDATE_UpdateAll(&stLoad);
    if (iRet != 0) {
        UPDATE_REPORT("update failed! please try again!, ulRet=%d\n", iRet);
        UPDATE_SetFailed(iRet);
        return;
    }

    UPDATE_SetRate(99);
    if (stPara.CheckFlag == 0) UPDATE_SetRate(100);
    if (CoversAll(stPara)) WriteUpdateRecord(szHeadCopy);
    UPDATE_REPORT("done!\n");
    (void)UPDATE_CleanPackage();  // what is left over, the next run removes
}

}  // namespace

void* UPDATE_LoadUpdate(void* pvPara) {
    LoadUpdate(*static_cast<const UPDATE_PARA_S*>(pvPara));
    UPDATE_MarkWorkerEnded();
    return nullptr;
}
