#include "plat_sleep.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace upd {
namespace {

void RealSleep(unsigned seconds) {
    timespec left{static_cast<time_t>(seconds), 0};
    // Restart after signals so that a delay is never cut short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::atomic<SleepFn> g_sleep{&RealSleep};

}  // namespace

void PLAT_Sleep(unsigned seconds) {
    g_sleep.load()(seconds);
}

SleepFn PLAT_SetSleepForTest(SleepFn fn) {
    return g_sleep.exchange(fn ? fn : &RealSleep);
}

}  // namespace upd
