#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/plat_sleep.h"

namespace {

// The sleeper's condition; its first look tells the test that the sleeper
// is past its first look, so that a ring after it has to wake the sleep.
std::atomic<bool> g_bDone{false};
std::promise<void> g_looked;
std::atomic<bool> g_bLookedSet{false};
bool Done() {
    const bool bDone = g_bDone;
    if (!g_bLookedSet.exchange(true)) g_looked.set_value();
    return bDone;
}
bool Never() {
    return false;
}

// Static: a sleep's bound may outlive the sleep that a ring ended.
upd::WakeBell g_bell;

// Generous: a sleep that the ring does not end fails the case instead of
// holding it for the hour.
constexpr auto kEndBound = std::chrono::seconds(120);

// The real sleep (no test seam): a ring ends a sleep of an hour whether the
// condition held before the sleep or came after the sleeper's first look;
// without the condition, rings do not end it, its bound does.
TEST(WakeBell, RingEndsTheSleepTheBoundEndsWithoutIt) {
    const struct {
        const char* pszName;
        bool bDoneBefore;
        unsigned uSeconds;
        bool (*done)();
        bool bResult;
    } kCases[] = {
        {"condition held before",       true,  3600, &Done,  true },
        {"rung after the first look",   false, 3600, &Done,  true },
        {"rings without the condition", false, 0,    &Never, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        g_bDone = c.bDoneBefore;
        g_looked = std::promise<void>();
        g_bLookedSet = false;
        std::future<void> looked = g_looked.get_future();
        std::promise<bool> result;
        std::future<bool> ended = result.get_future();
        std::thread sleeper([&c, p = std::move(result)]() mutable {
            p.set_value(g_bell.SleepUnless(c.uSeconds, c.done));
        });
        if (c.done == &Done) looked.wait();
        g_bDone = true;
        g_bell.Ring();
        if (ended.wait_for(kEndBound) != std::future_status::ready) {
            ADD_FAILURE() << "the ring did not end the sleep";
            sleeper.detach();
            continue;
        }
        EXPECT_EQ(ended.get(), c.bResult);
        sleeper.join();
    }
}

unsigned g_uSlept = 0;
void CountSleep(unsigned seconds) {
    g_uSlept += seconds;
}

// A test's sleep function is the whole pause, in the caller's thread, and is
// left out once the condition holds.
TEST(WakeBell, TestSeamIsThePause) {
    const upd::SleepFn saved = upd::PLAT_SetSleepForTest(&CountSleep);
    g_uSlept = 0;
    g_bDone = false;
    EXPECT_FALSE(g_bell.SleepUnless(5, &Never));
    EXPECT_EQ(g_uSlept, 5u);
    g_bDone = true;
    g_bLookedSet = true;  // no one waits for the look here
    EXPECT_TRUE(g_bell.SleepUnless(5, &Done));
    EXPECT_EQ(g_uSlept, 5u);
    (void)upd::PLAT_SetSleepForTest(saved);
}

}  // namespace
