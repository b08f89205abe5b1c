// Sleep scaling: relative sleeps last sleep_scale times what they ask, and
// the milliseconds skipped go to the device's shared "vclock" counter, from
// which the launcher reports device time.  Absolute sleeps (TIMER_ABSTIME)
// wait for the real clock and are not scaled.

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "devsim_counter.h"
#include "fd_nodes.h"
#include "preload_state.h"
#include "real_calls.h"

namespace devsim {
namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
// Longer requests (sleep forever, in effect) are scaled in seconds.
constexpr int64_t kMaxNsSeconds = 9000000000;
// A sleep of centuries skipped at scale 0 still fits the counter arithmetic.
constexpr long double kMaxSkipNs = 1e18L;

// Nanoseconds skipped but not yet a whole millisecond of the counter.
int64_t g_skip_rest_ns;
pthread_mutex_t g_skip_lock = PTHREAD_MUTEX_INITIALIZER;

bool Scaled() {
    return Active() && g_state.sleep_scale != 1.0;
}

// Rounded to whole nanoseconds first: a scale such as 0.01 has no exact
// binary form, and truncating would lose a millisecond now and then.
void AddSkipped(long double skipped) {
    if (skipped < 0.5L || g_state.vclock == nullptr) return;
    const long double capped = skipped < kMaxSkipNs ? skipped : kMaxSkipNs;
    const auto skipped_ns = static_cast<long double>(static_cast<int64_t>(capped + 0.5L));
    (void)pthread_mutex_lock(&g_skip_lock);  // a default mutex does not fail here
    const long double total = static_cast<long double>(g_skip_rest_ns) + skipped_ns;
    const auto ms = static_cast<uint64_t>(total / kNsPerMs);
    g_skip_rest_ns = static_cast<int64_t>(total - static_cast<long double>(ms) * kNsPerMs);
    (void)pthread_mutex_unlock(&g_skip_lock);
    if (ms > 0) (void)devsim_counter_add(g_state.vclock, ms);  // the old value is not needed
}

long double ToNs(const timespec& ts) {
    return static_cast<long double>(ts.tv_sec) * kNsPerSec + static_cast<long double>(ts.tv_nsec);
}

timespec FromNs(long double ns) {
    if (ns <= 0) return {0, 0};
    const long double max = static_cast<long double>(kMaxNsSeconds) * kNsPerSec;
    if (ns > max) return {static_cast<time_t>(ns / kNsPerSec), 0};
    const auto whole = static_cast<int64_t>(ns);
    return {static_cast<time_t>(whole / kNsPerSec), static_cast<long>(whole % kNsPerSec)};
}

// Runs wait on the scaled request and accounts for the part that passed.
// wait returns 0, or an error number (EINTR with *left set).
template <typename Wait>
int ScaledWait(const timespec* req, timespec* rem, Wait wait) {
    if (req->tv_nsec < 0 || req->tv_nsec >= kNsPerSec || req->tv_sec < 0) {
        return wait(req, rem);  // the kernel's EINVAL
    }
    const long double scale = g_state.sleep_scale;
    const long double asked = ToNs(*req);
    const timespec scaled = FromNs(asked * scale);
    timespec left{0, 0};
    const int err = wait(&scaled, &left);
    const long double slept = ToNs(scaled) - (err == EINTR ? ToNs(left) : 0);
    const long double device_time = scale > 0 ? slept / scale : (err == 0 ? asked : 0);
    AddSkipped(device_time - slept);
    if (err == EINTR && rem != nullptr) *rem = FromNs(scale > 0 ? ToNs(left) / scale : 0);
    return err;
}

int NanosleepWait(const timespec* req, timespec* rem) {
    return REAL(nanosleep)(req, rem) == 0 ? 0 : errno;
}

int ScaledNanosleep(const timespec* req, timespec* rem) {
    const int err = ScaledWait(req, rem, NanosleepWait);
    if (err == 0) return 0;
    errno = err;
    return -1;
}

}  // namespace
}  // namespace devsim

extern "C" {

DEVSIM_EXPORT int nanosleep(const timespec* req, timespec* rem) {
    if (!devsim::Scaled() || req == nullptr) return REAL(nanosleep)(req, rem);
    return devsim::ScaledNanosleep(req, rem);
}

DEVSIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* req, timespec* rem) {
    if (!devsim::Scaled() || req == nullptr || (flags & TIMER_ABSTIME) != 0) {
        return REAL(clock_nanosleep)(clock, flags, req, rem);
    }
    return devsim::ScaledWait(req, rem, [clock, flags](const timespec* r, timespec* left) {
        return REAL(clock_nanosleep)(clock, flags, r, left);
    });
}

DEVSIM_EXPORT unsigned sleep(unsigned seconds) {
    if (!devsim::Scaled()) return REAL(sleep)(seconds);
    const timespec req{static_cast<time_t>(seconds), 0};
    timespec rem{0, 0};
    if (devsim::ScaledNanosleep(&req, &rem) == 0) return 0;
    // As the C library rounds what is left of an interrupted sleep.
    return static_cast<unsigned>(rem.tv_sec) + (rem.tv_nsec >= 500000000L ? 1U : 0U);
}

DEVSIM_EXPORT int usleep(useconds_t usec) {
    if (!devsim::Scaled()) return REAL(usleep)(usec);
    const timespec req{static_cast<time_t>(usec / 1000000),
                       static_cast<long>(usec % 1000000) * 1000};
    return devsim::ScaledNanosleep(&req, nullptr);
}

}  // extern "C"
