#include "front/update_driver.h"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <new>

#include "bootenv/env_rules.h"
#include "front/device_reports.h"
#include "front/update_args.h"
#include "front/update_relaunch.h"
#include "front/update_watch.h"
#include "front/usage.h"
#include "install/single_update.h"
#include "install/update_worker.h"
#include "package/update_request.h"
#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/plat_mutex.h"
#include "platform/run_lock.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

// The request of a run whose worker was started: kept for the rest of the
// process, since the detached worker may still read it after the watch.
UPDATE_PARA_S* g_pstKeptRequest = nullptr;

constexpr const char* kShellReboot =
    "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";

void ShowInformation(const UPDATE_PARA_S& stPara) {
    switch (stPara.InfoType) {
        case UPDATE_INFO_INNER:
            UPDATE_ShowVersion(UPDATE_INFO_INNER);
            break;
        case UPDATE_INFO_VERSION:
            UPDATE_ShowVersion(UPDATE_INFO_VERSION);
            break;
        case UPDATE_INFO_USAGE:
            UPDATE_PrintUsage();
            break;
        default:
            break;
    }
}

constexpr const char* kRunning = "Update is running, please wait.\n";

// True, after saying so, when another update run holds the run lock.  A
// lock that cannot be used tells nothing and lets the run go on, as a
// process count that cannot be read does.
bool AnotherRunHolds() {
    if (upd::TakeRunLock() != upd::RunLock::kBusy) return false;
    UPDATE_PRINT(kRunning);
    return true;
}

// Starts the worker detached.  0, or -1 when the thread could not start.
int StartWorker(UPDATE_PARA_S* pstPara) {
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) return -1;
    pthread_t thread;
    const bool bStarted = pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) == 0 &&
                          pthread_create(&thread, &stAttr, &UPDATE_LoadUpdate, pstPara) == 0;
    // Its result is not looked at: a worker that runs must not be treated
    // as one that never started (glibc's destroy does not fail anyway).
    (void)pthread_attr_destroy(&stAttr);
    return bStarted ? 0 : -1;
}

// Step 15 of a run: unlock, success lines, reboot.
void FinalSteps(const UPDATE_PARA_S& stPara, bool bSucceeded) {
    UPDATE_UnlockBootFlash();
    if (bSucceeded) UPDATE_ReportSuccess(&stPara);
    if (stPara.RebootFlag == 1 && stPara.CheckFlag == 0) {
        if (bSucceeded) UPDATE_REPORT("Update success. System reboot now...");
        UPDATE_Reboot();
    }
}

// From the log's opening to the end of the run.  *pbWorkerStarted tells the
// caller whether a worker exists that may still use the request and the log.
int RunLogged(int argc, char* argv[], UPDATE_PARA_S* pstPara, bool* pbWorkerStarted) {
    UPDATE_LogOpen();
    UPDATE_LogStart(argc, argv, pstPara);
    int iRet = UPDATE_CheckRemote(pstPara);
    if (iRet != 0) return iRet;

    if (pstPara->DebugFlag == 1) {
        iRet = UPDATE_LoadSingle(pstPara);
        if (iRet != 0) {
            UPDATE_REPORT("load or update failed!\n");
            UPDATE_LogClose();
            (void)UPDATE_CleanAll();  // the reboot follows whatever is left
            (void)UPDATE_System(kShellReboot);
            return iRet;
        }
        FinalSteps(*pstPara, true);
        return 0;
    }

    return UPDATE_RunWorker(pstPara, pbWorkerStarted);
}

}  // namespace

int UPDATE_RunWorker(UPDATE_PARA_S* pstPara, bool* pbWorkerStarted) {
    if (upd::PLAT_MutexInit(&g_stStatusMutex) != 0) {
        UPDATE_REPORT("Init mutex failed!\n");
        UPDATE_LogClose();
        UPDATE_Reboot();
        return -1;
    }
    UPDATE_BeginWatch();
    if (StartWorker(pstPara) != 0) {
        UPDATE_REPORT("load or update failed!\n");
        UPDATE_LogClose();
        UPDATE_Reboot();
        return -1;
    }
    *pbWorkerStarted = true;

    const int iRet = UPDATE_Watch();
    // After 100 the worker still writes the update record and removes the
    // package; a stalled or failed worker is not waited for.
    if (iRet == 0) UPDATE_AwaitWorkerEnd();
    if (iRet != 0 && pstPara->CheckFlag == 0) {
        UPDATE_REPORT("Update failed. System reboot soon...\n");
        pstPara->RebootFlag = 1;
    } else if (iRet != 0) {
        UPDATE_REPORT("load or update failed!err:%d\n", iRet);
        pstPara->RebootFlag = 0;
        (void)UPDATE_CleanAll();  // the failure is the result either way
    }
    FinalSteps(*pstPara, iRet == 0);
    return iRet;
}

int UPDATE_RunDriver(int argc, char* argv[]) {
    std::unique_ptr<UPDATE_PARA_S> pstPara(new (std::nothrow) UPDATE_PARA_S{});
    if (!pstPara) {
        UPDATE_Reboot();
        return -1;
    }
    const int iParsed =
        UPDATE_ParseArgs(argc, argv, pstPara.get(), szUpdatePara, sizeof szUpdatePara);
    if (iParsed == -2) return -1;  // a value that does not fit: reported, nothing done
    if (iParsed != 0) {
        // Launched by another updater, this one is the newest there is: a
        // word it does not know either is a mistake, not handed on again.
        if (UPDATE_ArgsSayLoop(argc, argv)) {
            UPDATE_ReportUnknownWords(szUpdatePara);
            return -1;
        }
        if (AnotherRunHolds()) return -1;
        // The request holds the password now; the fetch and the launched
        // updater (which gets none) take minutes, with these words readable
        // by every process.
        UPDATE_HidePasswordWords(argc, argv);
        return UPDATE_Relaunch(pstPara.get(), szUpdatePara);
    }
    // The parser gives the kind as 0 or 1.
    if (pstPara->FixFlag == 1) {
        if (AnotherRunHolds()) return -1;
        return update_nvram_UpdateEnv(static_cast<uint8_t>(pstPara->FixMapType));
    }
    if (pstPara->UpdateType == 0) {
        ShowInformation(*pstPara);
        (void)std::fflush(stdout);  // the exit status does not depend on the console
        return 0;
    }
    // Before the relocation copy, which would overwrite the running
    // updater's own executable.
    if (AnotherRunHolds()) return -1;
    if (RelocateUpdate(argv) != 0) {
        UPDATE_Reboot();
        return -1;
    }
    // The run goes on from /tmp now (the relocation needed the words as
    // given); its request holds the password, and its words stay readable
    // by every process for the minutes of the run.
    UPDATE_HidePasswordWords(argc, argv);
    // Updaters that take no lock are still seen by their name.
    if (FUNC_CountPid(argv[0]) >= 2) {
        UPDATE_PRINT(kRunning);
        return -1;
    }

    bool bWorkerStarted = false;
    const int iRet = RunLogged(argc, argv, pstPara.get(), &bWorkerStarted);
    if (bWorkerStarted) {
        // The detached worker may still read the request and write the log
        // (after a stall, or between its failure code and its return): both
        // stay until the process ends.
        g_pstKeptRequest = pstPara.release();
    } else {
        UPDATE_LogClose();
    }
    return iRet;
}
