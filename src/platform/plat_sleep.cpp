#include "platform/plat_sleep.h"

#include <atomic>
#include <cerrno>
#include <ctime>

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

}  // namespace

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

}  // namespace upd
