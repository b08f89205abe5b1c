/*
 * Keeps the process-wide update records and lets other threads wait for the worker's end. The
 * rate, error code and end mark change under one mutex while the worker runs. Setting the end mark
 * wakes both kinds of waiter: timed waits through the condition variable, the watch's pause
 * through the bell.
 */
#include "package/update_status.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/plat_sleep.h"

UPDATE_STATUS_S g_stStatus{};
pthread_mutex_t g_stStatusMutex = PTHREAD_MUTEX_INITIALIZER;
UPDATE_DOWNLOAD_STAT_S g_stDownloadStat{};
std::atomic<bool> g_bCarriedRunning{false};
std::atomic<bool> g_bWatchGaveUp{false};

namespace {

constexpr time_t kWorkerTailSeconds = 60;  // the record and clean-up take well under
bool g_bWorkerEnded = false;               // guarded by g_stStatusMutex
pthread_cond_t g_stWorkerEndedCond = PTHREAD_COND_INITIALIZER;
upd::WakeBell g_workerEndBell;  // wakes the watch's pause

bool WorkerEnded() {
    const upd::StatusLock lock;
    return g_bWorkerEnded;
}

}  // namespace

// Takes no lock, so it must run while no other thread uses these records.
void UPDATE_ResetStatus() {
    g_stStatus = UPDATE_STATUS_S{};
    g_bWorkerEnded = false;
    std::memset(&g_stDownloadStat, 0, sizeof g_stDownloadStat);
    g_bCarriedRunning = false;
    g_bWatchGaveUp = false;
}

// A stored code outlives later calls with code 0, which change only rate and done; the reset
// clears it.
void UPDATE_SetStatus(int32_t iErrCode, int32_t iRate, int32_t bDone) {
    const upd::StatusLock lock;
    if (iErrCode != 0) {
        g_stStatus.iErrCode = iErrCode;
        return;
    }
    g_stStatus.uRate = iRate;
    g_stStatus.bDone = bDone;
}

void UPDATE_MarkWorkerEnded() {
    {
        const upd::StatusLock lock;
        g_bWorkerEnded = true;
        (void)pthread_cond_broadcast(&g_stWorkerEndedCond);  // fails only on misuse
    }
    // Rung after the lock is released, because the pause's test, WorkerEnded, takes the same
    // mutex.
    g_workerEndBell.Ring();
}

bool UPDATE_SleepUnlessWorkerEnded(unsigned uSeconds) {
    return g_workerEndBell.SleepUnless(uSeconds, &WorkerEnded);
}

bool UPDATE_AwaitWorkerEndFor(time_t tSeconds) {
    timespec stDeadline{};
    (void)clock_gettime(CLOCK_REALTIME, &stDeadline);
    // An absolute deadline, fixed once, so early wake-ups in the loop do not lengthen the wait.
    stDeadline.tv_sec += tSeconds;
    const upd::StatusLock lock;
    while (!g_bWorkerEnded) {
        if (pthread_cond_timedwait(&g_stWorkerEndedCond, &g_stStatusMutex, &stDeadline) ==
            ETIMEDOUT) {
            // The mark may have been set just as the time ran out; the mutex is held again here,
            // so the answer is current.
            return g_bWorkerEnded;
        }
    }
    return true;
}

void UPDATE_AwaitWorkerEnd() {
    // Bounded: a tail that hangs (a shell command that never returns) must
    // not keep the board from its reboot.
    (void)UPDATE_AwaitWorkerEndFor(kWorkerTailSeconds);
}
