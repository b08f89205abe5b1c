#include "install/update_worker.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bootenv/env_rules.h"
#include "flash/flash_layout.h"
#include "install/install_plan.h"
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

// The worker state of one run, shared by its steps.
struct Run {
    explicit Run(const UPDATE_PARA_S& stRequest) : stPara(stRequest) {}

    const UPDATE_PARA_S& stPara;
    char szFetchName[UPDATE_FETCH_NAME_LEN] = {};
    char szBinFile[UPDATE_FETCH_NAME_LEN] = {};
    char szHead[UPDATE_PKG_HEAD_SIZE] = {};
    // The validity check splits szHead in place; the update record needs it whole.
    char szHeadCopy[UPDATE_PKG_HEAD_SIZE] = {};
    std::unique_ptr<char[]> pszList;  // the compatible board list, until the installation
    std::unique_ptr<UPDATE_FILE_STRUCT_S[]> pstTable;
    UPDATE_LOAD_INFO_S stLoad{};
};

// Whether the run goes on after a step.
enum class Next : uint8_t { kGoOn, kEnd };

// What a failed run leaves behind: the worker removes nothing, except the
// temporary files of a package that a verify-only run found bad.
enum class Files : uint8_t { kKept, kRemoved };

// A failure's report, composed where the failure is found.
std::string Says(const char* pszFormat, ...) UPDATE_PRINTF_LIKE(1, 2);
std::string Says(const char* pszFormat, ...) {
    char szText[512];
    va_list args;
    va_start(args, pszFormat);
    (void)std::vsnprintf(szText, sizeof szText, pszFormat, args);  // the reports are short
    va_end(args);
    return szText;
}

// The one end of a failed run: its report (none where the check that failed
// has reported for itself), the clean-up, and then the code, after which the
// driver may end the process at once.
[[nodiscard]] Next Fail(int iCode, const std::string& report, Files eFiles = Files::kKept) {
    if (!report.empty()) UPDATE_REPORT("%s", report.c_str());
    if (eFiles == Files::kRemoved) (void)UPDATE_CleanAll();  // a failed clean-up changes nothing
    UPDATE_SetFailed(iCode);
    return Next::kEnd;
}

bool AsksForBootLoader(const UPDATE_PARA_S& stPara) {
    return (stPara.UpdateType & UPDATE_TYPE_UBOOT) != 0;
}

Next Begin(Run& run) {
    UPDATE_LOG("UPDATE_LoadUpdate\n");
    if (UPDATE_TransFetchesIntoTmp(run.stPara.TransType) && g_bServicesStopped == 0)
        UPDATE_StopServices();
    return Next::kGoOn;
}

Next AllocateList(Run& run) {
    run.pszList.reset(new (std::nothrow) char[UPDATE_PKG_COMPAT_SIZE]());
    if (!run.pszList) return Fail(-1, Says("compare version failed.\n"));
    return Next::kGoOn;
}

Next FetchPackage(Run& run) {
    const UPDATE_PARA_S& stPara = run.stPara;
    UPDATE_GetBinFileName(&stPara, run.szFetchName, run.szBinFile);
    const int iRet =
        UPDATE_GetBinVersion(stPara.TransType, stPara.remote, stPara.user, stPara.password,
                             run.szFetchName, stPara.url, run.szHead, run.pszList.get());
    if (iRet != 0) return Fail(iRet, Says("compare version failed.\n"));
    return Next::kGoOn;
}

Next ReadTable(Run& run) {
    run.pstTable = UPDATE_ReadFileStruct(run.szBinFile, &run.stLoad.ulFileCount);
    if (!run.pstTable) return Fail(-1, Says("update failed! please try again!\n"));
    return Next::kGoOn;
}

Next ConfirmBootLoader(Run& run) {
    if (!AsksForBootLoader(run.stPara) || (run.stPara.UpdateType & UPDATE_TYPE_HANDOVER) != 0)
        return Next::kGoOn;
    UPDATE_REPORT("warning: it will be a risk to update u-boot!");
    if (UPDATE_ConfirmUboot() != 0) return Fail(-1, Says("\r\nuser quit updating u-boot.bin!\n"));
    // Nobody reads the status any more; the console has the failure.
    if (g_bWatchGaveUp) {
        UPDATE_LOG("answer after the watch gave up, boot loader left as it is\n");
        return Next::kEnd;
    }
    return Next::kGoOn;
}

Next CheckValid(Run& run) {
    std::memcpy(run.szHeadCopy, run.szHead, sizeof run.szHead);
    const int iRet = UPDATE_CheckUpdateValid(run.stPara.ForceFlag, run.szHead, run.pszList.get(),
                                             &run.stLoad.ulCrcNum);
    if (iRet != 0) return Fail(iRet, Says("check update valid failed.\n"));
    return Next::kGoOn;
}

Next CheckEnvReseal(Run& run) {
    if (!AsksForBootLoader(run.stPara)) return Next::kGoOn;
    if (update_nvram_NeedUpdateEnvCrc() != 1) {
        UPDATE_REPORT("\nno need to update envcrc bakenvcrc. \n");
        return Next::kGoOn;
    }
    // The copies are re-sealed around the boot loader's write, by the
    // updater that writes it; here only what can fail before anything is
    // erased is checked.
    const int iRet = update_nvram_CheckEnvCrc();
    if (iRet != 0) return Fail(-1, Says("\nfailed to update back env iRet %d.\n", iRet));
    run.stLoad.bResealEnv = 1;
    return Next::kGoOn;
}

Next RevertSlaveEnv(Run& /*run*/) {
    if (UPDATE_NeedSlaveEnvRevert() != 1) return Next::kGoOn;
    const int iRet = update_nvram_UpdateEnv(0);
    if (iRet != 0) return Fail(-1, Says("failed to update back env iRet %d.\n", iRet));
    return Next::kGoOn;
}

Next CopyModelFiles(Run& run) {
    if (UPDATE_NeedCopyModel() == 1) UPDATE_CopyModel();
    run.pszList.reset();
    return Next::kGoOn;
}

// The checksum of a verify-only run, then what the installation would
// refuse: a package it would refuse is no good package, and is refused
// before the services stop.
Next CheckPackage(Run& run) {
    const bool bVerifyOnly = run.stPara.CheckFlag == 1;
    run.stLoad.pstPara = &run.stPara;
    run.stLoad.pszBinFile = run.szBinFile;
    run.stLoad.pstFileStruct = run.pstTable.get();
    if (bVerifyOnly && UPDATE_CheckPkgCrc(run.stLoad.ulCrcNum, run.szBinFile) != 0)
        return Fail(-4, Says("update check crc failed.\n"), Files::kRemoved);
    if (UPDATE_CheckInstall(&run.stLoad) != 0) {
        return Fail(-1, bVerifyOnly ? std::string()
                                    : Says("update failed! please try again!, ulRet=%d\n", -1));
    }
    if (!bVerifyOnly) return Next::kGoOn;
    UPDATE_SetStatus(0, 0, 1);  // the done mark; the package stays
    return Next::kEnd;
}

Next Install(Run& run) {
    if (g_bServicesStopped == 0) UPDATE_StopServices();
    const int iRet = UPDATE_UpdateAll(&run.stLoad);
    if (iRet != 0) return Fail(iRet, Says("update failed! please try again!, ulRet=%d\n", iRet));
    return Next::kGoOn;
}

Next Finish(Run& run) {
    UPDATE_SetRate(99);
    if (run.stPara.CheckFlag == 0) UPDATE_SetRate(100);
    if (g_pstFlashLayout != nullptr &&
        upd::CoversAll(run.stPara.UpdateType, g_pstFlashLayout->ulSupportType)) {
        WriteUpdateRecord(run.szHeadCopy);
    }
    UPDATE_REPORT("done!\n");
    (void)UPDATE_CleanPackage();  // what is left over, the next run removes
    return Next::kEnd;
}

// The steps of one run in their order; each failure ends in Fail.
// clang-format off
constexpr Next (*const kSteps[])(Run&) = {
    Begin,
    AllocateList,
    FetchPackage,
    ReadTable,
    ConfirmBootLoader,
    CheckValid,
    CheckEnvReseal,
    RevertSlaveEnv,
    CopyModelFiles,
    CheckPackage,
    Install,
    Finish,
};
// clang-format on

void LoadUpdate(const UPDATE_PARA_S& stPara) {
    Run run(stPara);
    for (const auto step : kSteps) {
        if (step(run) == Next::kEnd) return;
    }
}

}  // namespace

void* UPDATE_LoadUpdate(void* pvPara) {
    LoadUpdate(*static_cast<const UPDATE_PARA_S*>(pvPara));
    UPDATE_MarkWorkerEnded();
    return nullptr;
}
