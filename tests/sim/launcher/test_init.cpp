// Process 1 of a device: it records the signals it gets and the reboot
// trigger with device times, survives SIGTERM and reaps orphans.

#include <gtest/gtest.h>

#include "sim_device.h"

namespace {

using upd::test::JsonRecord;
using upd::test::SimDevice;
using upd::test::TempDir;

std::vector<JsonRecord> OfKind(const std::vector<JsonRecord>& events, const std::string& kind) {
    std::vector<JsonRecord> out;
    for (const JsonRecord& e : events) {
        if (e.Str("event") == kind) out.push_back(e);
    }
    return out;
}

// The reboot procedure as the updater runs it: three rounds of a sleep and
// SIGTERM to process 1, then the byte "r" to the trigger file.
TEST(Init, RecordsSignalsAndTriggerInDeviceTime) {
    TempDir dir;
    SimDevice dev(dir, {"--sleep-scale", "0.01"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run = dev.Sh(
        // Equal signals that init has not read yet count once: each waits for
        // the one before to be recorded.
        "i=0; for d in 6 2 1; do sleep $d; kill -TERM 1; i=$((i+1)); " +
        upd::test::ShellAwait("test $(grep -c '\"signal\"' /.devsim/events) -ge $i") +
        "done; printf r > /proc/rmc/test; "
        "echo still running");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "still running\n");
    const auto events = dev.Events();
    const auto signals = OfKind(events, "signal");
    ASSERT_EQ(signals.size(), 3u) << dev.ReadState("events");
    for (const JsonRecord& s : signals) {
        EXPECT_EQ(s.Int("sig"), 15) << s.line;
        EXPECT_EQ(s.Int("from_pid"), 2) << s.line;
        EXPECT_EQ(s.Str("from_comm"), "sh") << s.line;
    }
    EXPECT_GE(signals[0].Int("v_ms"), 6000) << signals[0].line;
    const auto triggers = OfKind(events, "trigger");
    ASSERT_EQ(triggers.size(), 1u) << dev.ReadState("events");
    EXPECT_EQ(triggers[0].Str("bytes"), "r");
    // Nine seconds of device time passed before the byte, in far less real time.
    EXPECT_GE(triggers[0].Int("v_ms"), 9000) << triggers[0].line;
    EXPECT_LT(triggers[0].Int("t_ms"), 5000) << triggers[0].line;
    const auto ends = OfKind(events, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Int("status"), 0);
    EXPECT_EQ(events.front().Str("event"), "boot");
}

TEST(Init, EachTriggerWriteIsOneEvent) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run = dev.Sh("echo r > /proc/rmc/test; " +
                            upd::test::ShellAwait("grep -q '\"trigger\"' /.devsim/events") +
                            "printf 'x\\n\"y' > /proc/rmc/test");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto triggers = OfKind(dev.Events(), "trigger");
    ASSERT_EQ(triggers.size(), 2u) << dev.ReadState("events");
    EXPECT_EQ(triggers[0].Str("bytes"), "r\n");
    EXPECT_EQ(triggers[1].Str("bytes"), "x\n\"y");
}

TEST(Init, CannotBeKilledFromInside) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run = dev.Sh("kill -KILL 1; kill -HUP 1; kill -USR1 1; echo alive");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "alive\n");
    std::vector<int64_t> sigs;
    for (const JsonRecord& s : OfKind(dev.Events(), "signal")) sigs.push_back(s.Int("sig"));
    EXPECT_EQ(sigs, (std::vector<int64_t>{1, 10})) << dev.ReadState("events");
}

TEST(Init, ReapsOrphans) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The subshells end at once and leave their children to process 1.
    const auto run = dev.Sh(
        "zombies() { cat /proc/.kernel/[0-9]*/stat 2>/dev/null | awk '$3 == \"Z\"' | wc -l; }; "
        "for i in 1 2 3; do (sh -c 'echo >> /tmp/ended' & sh -c 'echo >> /tmp/ended' &); done; " +
        upd::test::ShellAwait("test \"$(cat /tmp/ended 2>/dev/null | wc -l)\" = 6") +
        upd::test::ShellAwait("test $(zombies) = 0") + "zombies");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n");
}

TEST(Init, TheCommandsEndEndsTheDevice) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // A background process holding the output open does not keep the run going.
    const auto start = std::chrono::steady_clock::now();
    const auto run = dev.Sh("/bin/sleep 30 & echo started");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "started\n");
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
