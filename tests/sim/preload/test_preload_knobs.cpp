// The device.conf knobs and failure files: power cut, NVRAM driver, sleep
// scaling.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "preloaded_state_dir.h"

namespace devsim::test {
namespace {

// These tests run a probe program against a simulated flash device set up with device.conf knobs,
// then compare its exit status and printed lines with the flash bytes, counters and files left
// behind. Most follow one path: a case table gives the knobs and probe operations, SimDevice holds
// the state, Probe or Run starts a process, and the checks read that state afterwards. State
// belongs to the SimDevice, not to the process, so a second probe on the same device sees what the
// first one used up.
struct PowerCutCase {
    const char* name;
    unsigned write_len;  // one write from offset 0
    bool killed;
    unsigned written;  // flash bytes programmed afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing case is printed as raw bytes rather than by name.
void PrintTo(const PowerCutCase& c, std::ostream* os) {
    *os << c.name;
}

// powercut_after=1000
const PowerCutCase kPowerCuts[] = {
    {"write_past_the_allowance",  4096, true,  1000},
    {"write_reaching_it_exactly", 1000, true,  1000},
    {"write_below_it",            999,  false, 999 },
};

class PowerCut : public ::testing::TestWithParam<PowerCutCase> {};

// Bytes up to the allowance still land, and the kill comes when the total reaches it, not only
// when it is passed. With an allowance of 1000, a 4096-byte write leaves 1000 bytes programmed, a
// 1000-byte write completes on flash but still kills, and a 999-byte write survives.
TEST_P(PowerCut, KillsTheWriterOnceTheDeviceHasWrittenTheAllowance) {
    const PowerCutCase& c = GetParam();
    SimDevice dev(kNor, {"powercut_after=1000"});
    const RunResult r = dev.Probe(
        {"open:" + dev.Dev() + ":rw", "fill:0:0:" + std::to_string(c.write_len), "close"});
    if (c.killed) {
        // WTERMSIG means something only once WIFSIGNALED holds, hence the order.
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
        // The process dies inside the write, so the probe never prints its fill line.
        EXPECT_EQ("open ok\n", r.out);
    } else {
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(Lines({"open ok", "fill " + std::to_string(c.write_len), "close 0"}), r.out);
    }
    // The fill byte is 0 because erased flash reads 0xff: zeros up to the limit followed by 0xff
    // show exactly where programming stopped.
    EXPECT_EQ(std::string(c.written, '\0'), dev.Flash(0, c.written));
    EXPECT_EQ(std::string(16, '\xff'), dev.Flash(c.written, 16));
    EXPECT_EQ(c.written, dev.Counter("flash_written"));
}

INSTANTIATE_TEST_SUITE_P(Allowance, PowerCut, ::testing::ValuesIn(kPowerCuts), ByName());

// The allowance outlives the process that spent it. Both probes must therefore use the same
// SimDevice.
TEST(PowerCut, LaterWritersDieBeforeWritingAnything) {
    SimDevice dev(kNor, {"powercut_after=10"});
    (void)dev.Probe({"open:" + dev.Dev() + ":rw", "fill:0:0:10"});  // uses up the allowance
    const RunResult r = dev.Probe({"open:" + dev.Dev() + ":rw", "pwrite:100:00"});
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
    // Offset 100 lies outside the ten bytes filled earlier, so 0xff here can only mean that the
    // second write changed nothing.
    EXPECT_EQ("\xff", dev.Flash(100, 1));
    EXPECT_EQ(10U, dev.Counter("flash_written"));
}

// powercut_op=2: the second erase or write that passes its checks is cut
// before it changes the flash; a refused one does not count.
TEST(PowerCutOp, StopsTheSecondOperationBeforeItStarts) {
    // The counter includes the operation that is cut, so both killed cases end at 2 although only
    // one operation took effect. In the last case the erase at offset 1 is refused with EINVAL,
    // the fill becomes operation 1, and the limit of 2 is never reached.
    const struct {
        const char* name;
        std::vector<std::string> ops;  // after opening the node read-write
        bool killed;
        std::string out;
        std::string flash;  // bytes 0 to 3 afterwards
        uint64_t counted;
    } cases[] = {
        {"write, then erase",
         {"fill:0:0:4", "erase:0:16384", "close"},
         true,  "open ok\nfill 4\n",
         std::string(4, '\0'),
         2},
        {"erase, then write",
         {"erase:0:16384", "fill:0:0:4", "close"},
         true,  "open ok\nerase 0\n",
         std::string(4, '\xff'),
         2},
        {"refused erase, then write",
         {"erase:1:16384", "fill:0:0:4", "close"},
         false, "open ok\nerase EINVAL\nfill 4\nclose 0\n",
         std::string(4, '\0'),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case keeps one case's operation count and flash contents out of
        // the next.
        SimDevice dev(kNor, {"powercut_op=2"});
        std::vector<std::string> ops = {"open:" + dev.Dev() + ":rw"};
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        const RunResult r = dev.Probe(ops);
        // Comparing the two booleans covers both outcomes: a surviving case also fails if SIGKILL
        // arrives.
        EXPECT_EQ(c.killed, WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.flash, dev.Flash(0, 4));
        EXPECT_EQ(c.counted, dev.Counter("flash_ops"));
    }
}

// File paths are relative to the state directory. Only the files listed in files_after are
// compared, so an empty list checks none and extra files go unnoticed. The expected lines leave
// out the one for the open, which the test adds itself.
struct NvramCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // state directory files before
    std::vector<std::string> ops;                            // on /dev/hal_nvram, opened first
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, std::string>> files_after;
};

void PrintTo(const NvramCase& c, std::ostream* os) {
    *os << c.name;
}

// A reply of "value=sentinel" shows that a failed get left the caller's record untouched. A
// numeric fail file counts down: "2" gives two EIO replies, then success, and ends as "0";
// "always" is not used up. The value field holds 5120 bytes, so 5119 leaves room for a terminator,
// 5120 fills it, and 5121 is cut to 5120. Answer files replace the return value of successful
// calls only: the set answering 5184 still stores its value, and a missing name still gives
// ENOENT.
const NvramCase kNvramCases[] = {
    {"set_then_get",
     {},
     {"nvset:slave_bootcmd:bootm 0x1000", "nvget:slave_bootcmd"},
     {"nvset 0 value=bootm 0x1000", "nvget 0 value=bootm 0x1000"},
     {{"nvram/slave_bootcmd", "bootm 0x1000"}}                                                                                                        },
    {"get_existing",                                            {{"nvram/sync_mmap", "1"}},   {"nvget:sync_mmap"}, {"nvget 0 value=1"},             {}},
    {"missing_name_leaves_record",                              {},                           {"nvget:nothing"},   {"nvget ENOENT value=sentinel"}, {}},
    {"names_cannot_leave_the_directory",
     {{"secret", "x"}},
     {"nvget:../secret", "nvset:a/b:v", "nvset:..:v", "nvget:"},
     {"nvget EINVAL value=sentinel", "nvset EINVAL value=v", "nvset EINVAL value=v",
      "nvget EINVAL value=sentinel"},
     {{"secret", "x"}}                                                                                                                                },
    {"counted_get_failures",
     {{"nvram/sync_mmap", "1"}, {"fail/nvram_get", "2"}},
     {"nvget:sync_mmap", "nvget:sync_mmap", "nvget:sync_mmap"},
     {"nvget EIO value=sentinel", "nvget EIO value=sentinel", "nvget 0 value=1"},
     {{"fail/nvram_get", "0\n"}}                                                                                                                      },
    {"set_failing_always",
     {{"fail/nvram_set", "always\n"}},
     {"nvset:sync_mmap:1", "nvset:sync_mmap:1", "nvget:sync_mmap"},
     {"nvset EIO value=1", "nvset EIO value=1", "nvget ENOENT value=sentinel"},
     {{"fail/nvram_set", "always\n"}}                                                                                                                 },
    {"values_of_the_field_size_or_longer_fill_it_unterminated",
     {{"nvram/full", std::string(5120, 'v')},
      {"nvram/longer", std::string(5121, 'w')},
      {"nvram/one_short", std::string(5119, 's')}},
     {"nvget:full", "nvget:longer", "nvget:one_short"},
     {"nvget 0 value=" + std::string(5120, 'v') + " unterminated",
      "nvget 0 value=" + std::string(5120, 'w') + " unterminated",
      "nvget 0 value=" + std::string(5119, 's')},
     {}                                                                                                                                               },
    {"answers_what_the_answer_files_hold",
     {{"nvram/sync_mmap", "1"}, {"nvram_get_answer", "3\n"}, {"nvram_set_answer", "5184\n"}},
     {"nvget:sync_mmap", "nvset:x:v", "nvget:nothing"},
     {"nvget 3 value=1", "nvset 5184 value=v", "nvget ENOENT value=sentinel"},
     {{"nvram/x", "v"}}                                                                                                                               },
    {"other_requests",
     {},
     {"ioctl:0x40616", "read:4", "pwrite:0:00"},
     {"ioctl ENOTTY", "read EINVAL", "pwrite EINVAL"},
     {{"hal_nvram.node", ""}}                                                                                                                         },
};

class NvramDriver : public ::testing::TestWithParam<NvramCase> {};

TEST_P(NvramDriver, ServesGetAndSet) {
    const NvramCase& c = GetParam();
    SimDevice dev(kNand);
    // The files go in after the device exists, since it supplies their paths, and before the probe
    // issues its requests.
    for (const auto& [rel, content] : c.files) Spill(dev.File(rel), content);
    // All requests of a case share one open descriptor and one process.
    std::vector<std::string> ops = {"open:" + dev.Dev("hal_nvram") + ":rw"};
    ops.insert(ops.end(), c.ops.begin(), c.ops.end());
    std::vector<std::string> expected = {"open ok"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Lines(expected), dev.Probe(ops).out);
    for (const auto& [rel, content] : c.files_after)
        EXPECT_EQ(content, Slurp(dev.File(rel))) << rel;
}

INSTANTIATE_TEST_SUITE_P(Requests, NvramDriver, ::testing::ValuesIn(kNvramCases), ByName());

// sync_required=mtd5: a write through a descriptor opened without O_SYNC is
// recorded, and made all the same; one opened with it is not.
TEST(SyncRequired, RecordsWritesWithoutOSync) {
    // The knob takes a comma-separated list of nodes, and the default node here is mtd5. The first
    // case finds it as the second entry, while the third lists only other nodes and must record
    // nothing.
    const struct {
        const char* name;
        std::vector<std::string> conf;
        const char* mode;
        bool recorded;
    } cases[] = {
        {"without O_SYNC", {"sync_required=mtd2,mtd5"}, "rw",  true },
        {"with O_SYNC",    {"sync_required=mtd5"},      "rws", false},
        {"another node",   {"sync_required=mtd2,mtd7"}, "rw",  false},
        {"knob off",       {},                          "rw",  false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice dev(kNand, c.conf);
        const RunResult r =
            dev.Probe({"open:" + dev.Dev() + ":" + c.mode, "fill:0:0x5a:512", "pread:0:1"});
        // Reading back 5a proves the data was written in every case, recorded or not.
        EXPECT_EQ(Lines({"open ok", "fill 512", "pread 5a"}), r.out);
        // One write must give exactly one record. The process id varies between runs, so the
        // comparison relies on it appearing as P.
        EXPECT_EQ(c.recorded ? "{\"node\":\"mtd5\",\"kind\":\"write-without-sync\",\"offset\":0,"
                               "\"length\":512,\"pid\":P,\"comm\":\"preload_probe\"}\n"
                             : "",
                  dev.Violations());
    }
}

// The vclock_ms field is the expected amount of sleep cut away, not the amount requested: at scale
// 0.01, a 1000 ms sleep really takes 10 ms and counts 990, and 2 s counts 1980. Each max_s for a
// scaled call is below the requested time, so an unscaled sleep would fail. The absolute sleep is
// the reverse: min_s demands the full 0.3 s and nothing is counted.
struct SleepCase {
    const char* name;
    std::vector<std::string> argv;  // "PROBE" stands for the probe
    uint64_t vclock_ms;
    double min_s;
    double max_s;
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

// sleep_scale=0.01
const SleepCase kSleeps[] = {
    {"coreutils_sleep_2",                 {"sleep", "2"},               1980, 0.0, 1.0},
    {"nanosleep",                         {"PROBE", "nanosleep:1000"},  990,  0.0, 0.5},
    {"usleep",                            {"PROBE", "usleep:1000"},     990,  0.0, 0.5},
    {"sleep",                             {"PROBE", "sleep:1000"},      990,  0.0, 0.5},
    {"relative_clock_nanosleep",          {"PROBE", "clocksleep:1000"}, 990,  0.0, 0.5},
    {"absolute_clock_nanosleep_unscaled", {"PROBE", "abssleep:300"},    0,    0.3, 2.0},
};

class SleepScaling : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepScaling, ShortensSleepsAndCountsDeviceTime) {
    const SleepCase& c = GetParam();
    SimDevice dev(kNand, {"sleep_scale=0.01"});
    std::vector<std::string> argv = c.argv;
    // The parameter is const, so the placeholder is replaced in a copy. The "sleep" case keeps its
    // own argv[0] and so covers a program other than the probe.
    if (argv[0] == "PROBE") argv[0] = PRELOAD_PROBE;
    // The measured time includes starting the process, which is why the upper bounds are far
    // looser than the scaled sleeps of 10 to 20 ms. A steady clock keeps wall-clock adjustments
    // out of the result.
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = dev.Run(argv);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_GE(took, c.min_s);
    EXPECT_LT(took, c.max_s);
    EXPECT_EQ(c.vclock_ms, dev.Counter("vclock"));
}

INSTANTIATE_TEST_SUITE_P(Calls, SleepScaling, ::testing::ValuesIn(kSleeps), ByName());

}  // namespace
}  // namespace devsim::test
