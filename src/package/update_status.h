#pragma once
// The worker status record watched by the driver, the download statistics,
// and the progress and download status files under /tmp.

#include <cstdint>
#include <pthread.h>

#define UPDATE_RATE_FILE "/tmp/update_rate.log"
#define UPDATE_DOWNLOAD_STAT_FILE "/tmp/download_stat.log"

constexpr uint32_t UPDATE_RATE_FAILED = 101;

// Download states (ulStat).
constexpr uint32_t UPDATE_DL_OK = 0;
constexpr uint32_t UPDATE_DL_INIT = 1;
constexpr uint32_t UPDATE_DL_TOO_SMALL = 2;
constexpr uint32_t UPDATE_DL_FAILED = 4;
constexpr uint32_t UPDATE_DL_UNREADABLE = 5;

struct UPDATE_STATUS_S {
    int32_t iErrCode;
    int32_t uRate;
    int32_t bDone;
};

struct UPDATE_DOWNLOAD_STAT_S {
    double dDlTotal;
    double dDlNow;
    uint32_t ulDownladRate;
    uint32_t ulStat;
    char szUrl[256];
    char szFilePath[128];
};

// Process-wide records; the mutex guards g_stStatus and the download
// statistics written by the transfer's progress callback.
extern UPDATE_STATUS_S g_stStatus;
extern pthread_mutex_t g_stStatusMutex;
extern UPDATE_DOWNLOAD_STAT_S g_stDownloadStat;

// Clears the status record and the download statistics (the entry does this
// at every start; tests do it between cases).
void UPDATE_ResetStatus();
