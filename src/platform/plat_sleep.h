#pragma once
// Sleeps of the updater (reboot delays, retry pauses, the watch loop) go
// through here so that unit tests can replace them; production code never
// changes the function.

#include <pthread.h>

#include <cstdint>

namespace upd {

using SleepFn = void (*)(unsigned seconds);

void PLAT_Sleep(unsigned seconds);

// For tests only: installs fn (nullptr restores the real sleep) and returns
// the previous function.
SleepFn PLAT_SetSleepForTest(SleepFn fn);

// A pause of milliseconds, too short for a test to replace.
void PLAT_SleepMs(unsigned milliseconds);

// A sleep that another thread can cut short: one thread sleeps in
// SleepUnless, another makes its condition true and rings.  Rings are
// counted, so one that comes between the sleeper's look at its condition and
// its sleep still wakes it.  The bell must outlive every sleep on it (give it
// static storage): the sleep's bound may still run after a ring woke the
// sleeper.
class WakeBell {
  public:
    void Ring();

    // Sleeps as PLAT_Sleep(seconds) does -- through the test seam, and at
    // the sleep scale of a simulated device -- but returns as soon as done()
    // holds after a ring.  done() is called without the bell's lock held,
    // before the sleep and after every ring.  Returns done()'s last answer.
    // With a test's sleep function installed, that function is the whole
    // pause, in the caller's thread, so that the test paces the caller.
    [[nodiscard]] bool SleepUnless(unsigned seconds, bool (*done)());

  private:
    friend void* RingAfterSleep(void* pvAlarm);
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
    uint64_t uRings_ = 0;  // guarded by mutex_
};

}  // namespace upd
