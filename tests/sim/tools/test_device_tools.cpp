// The other device tools: the keepers, busybox's applets, the process
// tools, reboot and sleep.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

TEST(Keepers, FlashToolAndLoadtoolsKeepWhatTheyLoad) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The steps are joined with &&, so status 0 means that each of them succeeded.
    const auto run = dev.Sh(
        "echo logo > /tmp/bootlogo_non.gz && flash_tool w /tmp/bootlogo_non.gz && "
        "echo 'MAC_ADDRESS:1' > /tmp/m.txt && loadtools /tmp/m.txt ManuInfo && "
        "echo cfg > /tmp/c.txt && loadtools /tmp/c.txt CfgInfo && echo ok");
    ASSERT_EQ(run.status, 0) << run.err;
    // flash_tool keeps a file under its base name, while loadtools keeps it under the kind given
    // as second argument, whatever the source was called.
    EXPECT_EQ(dev.ReadState("kept/flash_tool/bootlogo_non.gz"), "logo\n");
    EXPECT_EQ(dev.ReadState("kept/loadtools/ManuInfo"), "MAC_ADDRESS:1\n");
    EXPECT_EQ(dev.ReadState("kept/loadtools/CfgInfo"), "cfg\n");
    // devsim shows the store from the workstation.
    EXPECT_EQ(dev.Devsim("kept", {"flash_tool", "bootlogo_non.gz"}).out, "logo\n");
    const auto none = dev.Devsim("kept", {"flash_tool", "res_compress.tar.gz"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "devsim: flash_tool stored nothing as res_compress.tar.gz\n");
    // A name that climbs out of the store is refused with 125, which sets it apart from the 1 for
    // a name under which nothing is stored.
    EXPECT_EQ(dev.Devsim("kept", {"loadtools", "../journal"}).status, 125);
    const struct {
        const char* script;
        const char* err;
    } kBad[] = {
        {"flash_tool r /tmp/x",                                                    "flash_tool: usage: flash_tool w FILE\n"             },
        {"loadtools /tmp/c.txt Other",                                             "loadtools: usage: loadtools FILE ManuInfo|CfgInfo\n"},
        {"loadtools /tmp/none ManuInfo",
         "loadtools: cannot store /tmp/none: No such file or directory\n"                                                               },
 // A source that fails once read: what was kept under its name stays.
        {"mkdir -p /tmp/d/bootlogo_non.gz && flash_tool w /tmp/d/bootlogo_non.gz",
         "flash_tool: cannot store /tmp/d/bootlogo_non.gz: Is a directory\n"                                                            },
    };
    for (const auto& b : kBad) {
        SCOPED_TRACE(b.script);
        const auto bad = dev.Sh(b.script);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, b.err);
    }
    // The last bad script used a directory with the same base name. Opening a directory for
    // reading works and reading it fails, so this shows that the kept file is not replaced before
    // the copy is complete, and that the partial copy is removed.
    EXPECT_EQ(dev.ReadState("kept/flash_tool/bootlogo_non.gz"), "logo\n");
    EXPECT_FALSE(std::filesystem::exists(dev.state() + "/kept/flash_tool/bootlogo_non.gz.part"));
}

class Busybox : public ::testing::Test {
  protected:
    // A stand-in updater that shows how it was called.
    std::string FakeUpdater(int status) {
        const std::string path = dir_.file("update");
        // The script prints its own path, a bar and its arguments, then exits with the wanted
        // status. The stream is a temporary that closes at the end of this statement; the file is
        // complete before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\necho \"$0|$*\"\nexit " << status << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    // The devices are locals of the tests, so they are gone before this directory is removed.
    TempDir dir_;
};

TEST_F(Busybox, FlashAppletsRunTheUpdater) {
    // Status 3 is neither success nor the usual 1, so finding it again shows that the updater's
    // own status is passed on.
    SimDevice dev(dir_, {"--updater", FakeUpdater(3)});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto cp =
        dev.Run({"/bin/busybox", "flashcp", "-g", "0", "-l", "10", "/tmp/f", "/dev/mtd0"});
    EXPECT_EQ(cp.status, 3);
    // The updater gets the applet's name as its first argument, without /bin/busybox in front.
    EXPECT_EQ(cp.out, dir_.file("update") + "|flashcp -g 0 -l 10 /tmp/f /dev/mtd0\n");
    const auto erase = dev.Run({"/bin/busybox", "flash_eraseall", "/dev/mtd3"});
    EXPECT_EQ(erase.out, dir_.file("update") + "|flash_eraseall /dev/mtd3\n");
    // Two calls give two entries: running the updater adds none of its own, and the entry keeps
    // the words as the caller gave them.
    const auto journal = dev.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].Int("rc"), 3);
    EXPECT_EQ(journal[1].argv,
              (std::vector<std::string>{"/bin/busybox", "flash_eraseall", "/dev/mtd3"}));
}

TEST_F(Busybox, OnlyTheFlashAppletsExist) {
    SimDevice dev(dir_, {"--updater", FakeUpdater(0)});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run = dev.Run({"/bin/busybox", "ls", "/"});
    // 127 is what a shell returns for a command it cannot find.
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.err, "ls: applet not found\n");
    TempDir other;
    // This device is made without an updater. The applet is then known but has nothing to run,
    // which gives 1 and a different message from that of an unknown applet.
    SimDevice bare(other);
    ASSERT_TRUE(bare.created()) << bare.creation().err;
    const auto none = bare.Run({"/bin/busybox", "flashcp", "a", "b"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "busybox: no updater for the applets (devsim create --updater PATH)\n");
}

// Until the started sleeps all run under their own name (a forked shell is
// still "sh" until it execs).
std::string AwaitSleeps(const std::string& pids) {
    // The variables in pids are not expanded here but by the device's shell. Their order matters,
    // as pidof lists the newest process first: "$b $a" when b was started last.
    return upd::test::ShellAwait("test \"$(pidof sleep)\" = \"" + pids + "\"");
}

TEST(Processes, PidofAndKillallWorkByName) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // A process ended by a signal gives wait 128 plus the signal's number, so 137 is 128 + 9. The
    // script ends in an echo and returns 0 even if a step in it fails; the printed text is what
    // proves the steps.
    const auto run =
        dev.Sh("/bin/sleep 30 & a=$!; /bin/sleep 30 & b=$!; " + AwaitSleeps("$b $a") +
               "test \"$(pidof sleep)\" = \"$b $a\" && echo both; "
               "test \"$(pidof -s sleep)\" = \"$b\" && echo newest; "
               "pidof nothing; echo none=$?; "
               // Both killed processes are gone before pidof looks again.
               "killall -9 sleep; echo killed=$?; wait $a; echo a=$?; wait $b; echo b=$?; "
               "pidof sleep; echo after=$?; killall jffs2_gcd_mtd3; echo missing=$?");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "both\nnewest\nnone=1\nkilled=0\na=137\nb=137\nafter=1\nmissing=1\n");
    // The shell reports its killed job first.
    EXPECT_NE(run.err.find("jffs2_gcd_mtd3: no process found\n"), std::string::npos) << run.err;
}

TEST(Processes, KillallSendsTermByDefault) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run =
        dev.Sh("/bin/sleep 30 & a=$!; " + AwaitSleeps("$a") + "killall sleep; wait $a; echo $?");
    ASSERT_EQ(run.status, 0) << run.err;
    // 143 is 128 + 15, the number of SIGTERM.
    EXPECT_EQ(run.out, "143\n");
}

TEST(Reboot, RecordsTheCall) {
    TempDir dir;
    SimDevice dev(dir, {"--sleep-scale", "0.01"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The call is only recorded: reboot returns and the script goes on to its echo.
    const auto run = dev.Sh("sleep 3; reboot; echo after");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "after\n");
    const auto events = dev.Events();
    const auto it = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.Str("event") == "reboot-call"; });
    ASSERT_NE(it, events.end()) << dev.ReadState("events");
    // At a scale of 0.01 the three seconds take about 30 ms. v_ms includes the skipped time and
    // must reach 3000, while t_ms has to stay well below it.
    EXPECT_GE(it->Int("v_ms"), 3000) << it->line;
    EXPECT_LT(it->Int("t_ms"), 2000) << it->line;
}

TEST(Sleep, ScaledSleepAddsTheSkippedTime) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto start = std::chrono::steady_clock::now();
    // The operands add up: 5 s and 1m are 65 s. The clock file holds the skipped milliseconds as a
    // binary 8-byte number, which od prints in decimal, padded on the left. The 0.001 is the scale
    // for this run alone.
    const auto run = dev.Sh("sleep 5 1m; cat /.devsim/vclock | od -An -tu8", {"", "0.001", {}, {}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.status, 0) << run.err;
    // 65 s at a thousandth: 65 ms slept, 64935 ms skipped.
    EXPECT_EQ(run.out, "                64935\n");
    // A loose bound for slow machines that still rules out an unscaled sleep of 65 s.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The scale was this boot's only.
    EXPECT_NE(dev.ReadState("device.conf").find("sleep_scale=1\n"), std::string::npos);
    const auto bad = dev.Sh("sleep soon");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "sleep: invalid time interval 'soon'\n");
}

}  // namespace
