#include "update_status.h"

#include <cstring>

UPDATE_STATUS_S g_stStatus{};
pthread_mutex_t g_stStatusMutex = PTHREAD_MUTEX_INITIALIZER;
UPDATE_DOWNLOAD_STAT_S g_stDownloadStat{};
std::atomic<bool> g_bCarriedRunning{false};
std::atomic<bool> g_bWatchGaveUp{false};

void UPDATE_ResetStatus() {
    g_stStatus = UPDATE_STATUS_S{};
    std::memset(&g_stDownloadStat, 0, sizeof g_stDownloadStat);
    g_bCarriedRunning = false;
    g_bWatchGaveUp = false;
}

void UPDATE_SetStatus(int32_t iErrCode, int32_t iRate, int32_t bDone) {
    const upd::StatusLock lock;
    if (iErrCode != 0) {
        g_stStatus.iErrCode = iErrCode;
        return;
    }
    g_stStatus.uRate = iRate;
    g_stStatus.bDone = bDone;
}
