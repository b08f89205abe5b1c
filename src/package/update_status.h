#pragma once
// The worker status record watched by the driver, the download statistics,
// and the progress and download status files under /tmp.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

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
// Set during the hand-over: while the updater carried in the package runs,
// this process's worker waits at one rate and the carried updater publishes
// its progress only in the progress file.
extern std::atomic<bool> g_bCarriedRunning;
// Set when the driver's watch gave up on a stalled worker: the device is
// then rebooted, and a worker still waiting (at the boot loader prompt) must
// not go on to change the flash under the reboot.
extern std::atomic<bool> g_bWatchGaveUp;

// Clears the status record with its marks and the download statistics; part
// of upd::ResetPackageState ("package/package_state.h").
void UPDATE_ResetStatus();

// The value in the progress file while the carried updater runs; false when
// it does not run or the file holds no number.
[[nodiscard]] bool UPDATE_ReadCarriedRate(uint32_t* puRate);

// Under the status mutex: a nonzero iErrCode is stored (rate and done are
// then ignored; a later code overwrites an earlier one), otherwise the rate
// and the done mark.
void UPDATE_SetStatus(int32_t iErrCode, int32_t iRate, int32_t bDone);

// Publishes a progress value (0-100, or UPDATE_RATE_FAILED) in the progress
// file and the worker status.  Once an HTTP download started in this process
// (szUrl set), values up to 100 are mixed with the download percentage.
void UPDATE_SetRate(uint32_t uRate);

// Marks the update failed: progress 101 and iErrCode = iErrCode (-1 for 0).
void UPDATE_SetFailed(int32_t iErrCode);

// The worker's last act, under the status mutex.  Progress 100 comes before
// the update record and the clean-up, so a driver whose watch ended on it
// waits with UPDATE_AwaitWorkerEnd (at most a minute) before the process
// ends and takes the worker with it.  The reset clears the mark.
void UPDATE_MarkWorkerEnded();
void UPDATE_AwaitWorkerEnd();
// The same wait for at most tSeconds; true when the worker has ended.
[[nodiscard]] bool UPDATE_AwaitWorkerEndFor(time_t tSeconds);
// The watch's pause: upd::PLAT_Sleep(uSeconds) (its test seam, the device's
// sleep scale), cut short by the worker's end.  True when it has ended.
[[nodiscard]] bool UPDATE_SleepUnlessWorkerEnded(unsigned uSeconds);

// Folds the download percentage of the download status file into *puRate
// (0 to 100): (rate + download) / 2 while the download is fine, a download
// percentage above 100 counted as 100, so the result stays within 0..100;
// otherwise
// "Download failed err is[%u]\n" is reported, the package and the status
// file are removed and *puRate becomes UPDATE_RATE_FAILED.
void UPDATE_MixDownloadRate(uint32_t* puRate);

// Reads rate and state from the download status file: state
// UPDATE_DL_FAILED and rate 0 when it does not exist; both left as the
// caller set them when it cannot be opened ("failed to open" reported).
void UPDATE_ReadDownloadStat(uint32_t* puRate, uint32_t* puStat);

// Resets *pstStat (state UPDATE_DL_INIT) and writes its line to the download
// status file.  Returns 0, or -1 (reported).
[[nodiscard]] int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_STAT_S* pstStat);

// Writes g_stDownloadStat's line under an exclusive file lock, then
// publishes the mixed progress with UPDATE_SetRate(0).  Returns 0, or -1
// (reported); the transfer goes on either way, so callers may ignore it.
int UPDATE_WriteDownloadStat();

namespace upd {

// UPDATE_ReadDownloadStat on a given path.
void ReadDownloadStatAt(const char* pszPath, uint32_t* puRate, uint32_t* puStat);

// The line of UPDATE_WriteDownloadStat without the progress: the status file
// stays below the progress file, which reads it to mix the rate.
[[nodiscard]] int WriteDownloadStatLine();

// Holds g_stStatusMutex for a scope.
class StatusLock {
  public:
    StatusLock() { (void)pthread_mutex_lock(&g_stStatusMutex); }  // fails only on misuse
    ~StatusLock() { (void)pthread_mutex_unlock(&g_stStatusMutex); }
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;
};

}  // namespace upd
