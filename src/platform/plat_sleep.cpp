#include "platform/plat_sleep.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

namespace upd {
namespace {

// Restarts after signals so that a delay is never cut short.
void SleepFor(timespec left) {
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void RealSleep(unsigned seconds) {
    SleepFor({static_cast<time_t>(seconds), 0});
}

std::atomic<SleepFn> g_sleep{&RealSleep};

// Holds a mutex for a scope.
class Lock {
  public:
    explicit Lock(pthread_mutex_t* pMutex) : pMutex_(pMutex) {
        (void)pthread_mutex_lock(pMutex_);  // fails only on misuse
    }
    ~Lock() { (void)pthread_mutex_unlock(pMutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pthread_mutex_t* pMutex_;
};

// One bounded sleep: its bound is a real sleep in a thread of its own, so
// that it is the same sleep the simulator scales, and the sleeper and that
// thread share the record; the last of the two to let go of it frees it.
struct Alarm {
    WakeBell* pBell;
    unsigned uSeconds;
    bool bRang = false;  // guarded by the bell's mutex, as iHolders
    int iHolders = 2;
};

void LetGo(Alarm* pAlarm) {
    if (--pAlarm->iHolders == 0) delete pAlarm;
}

}  // namespace

void* RingAfterSleep(void* pvAlarm) {
    auto* pAlarm = static_cast<Alarm*>(pvAlarm);
    RealSleep(pAlarm->uSeconds);
    WakeBell* pBell = pAlarm->pBell;
    const Lock lock(&pBell->mutex_);
    pAlarm->bRang = true;
    (void)pthread_cond_broadcast(&pBell->cond_);  // fails only on misuse
    LetGo(pAlarm);
    return nullptr;
}

void PLAT_Sleep(unsigned seconds) {
    g_sleep.load()(seconds);
}

SleepFn PLAT_SetSleepForTest(SleepFn fn) {
    return g_sleep.exchange(fn ? fn : &RealSleep);
}

void PLAT_SleepMs(unsigned milliseconds) {
    SleepFor({static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L});
}

void WakeBell::Ring() {
    const Lock lock(&mutex_);
    ++uRings_;
    (void)pthread_cond_broadcast(&cond_);  // fails only on misuse
}

bool WakeBell::SleepUnless(unsigned seconds, bool (*done)()) {
    const SleepFn fn = g_sleep.load();
    if (fn != &RealSleep) {
        if (done()) return true;
        fn(seconds);
        return done();
    }
    uint64_t uSeen = 0;
    {
        const Lock lock(&mutex_);
        uSeen = uRings_;
    }
    if (done()) return true;

    auto* pAlarm = new (std::nothrow) Alarm{this, seconds};
    pthread_attr_t attr;
    bool bStarted = false;
    if (pAlarm != nullptr && pthread_attr_init(&attr) == 0) {
        pthread_t thread;
        bStarted = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&thread, &attr, &RingAfterSleep, pAlarm) == 0;
        (void)pthread_attr_destroy(&attr);  // fails only on misuse
    }
    if (!bStarted) {
        // No thread for the bound: the plain sleep, which no ring shortens.
        delete pAlarm;
        RealSleep(seconds);
        return done();
    }

    for (;;) {
        bool bRang = false;
        {
            const Lock lock(&mutex_);
            while (uRings_ == uSeen && !pAlarm->bRang) {
                (void)pthread_cond_wait(&cond_, &mutex_);  // fails only on misuse
            }
            bRang = pAlarm->bRang;
            uSeen = uRings_;
            if (bRang) LetGo(pAlarm);
        }
        const bool bDone = done();
        if (bDone || bRang) {
            if (!bRang) {
                const Lock lock(&mutex_);
                LetGo(pAlarm);
            }
            return bDone;
        }
    }
}

}  // namespace upd
