// A command's exit status, output and input pass through devsim unchanged.

#include <gtest/gtest.h>

#include "sim_device.h"

namespace {

using upd::test::RunProgram;
using upd::test::SimDevice;
using upd::test::TempDir;

// Commands are started through devsim, and their exit status, standard output and standard error
// are compared exactly with what the command alone would give. The table runs in one device that
// all rows share. The Exec tests call the devsim program directly for throw-away devices: they
// check that the state is removed, that creation options take effect, that bad usage is refused
// and that the words after "--" stay untouched.
struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

// One MiB is more than the 64 KiB a Linux pipe holds by default, so the cat row only finishes if
// input and output are moved at the same time. It must be defined before kCases, whose rows copy
// it during start-up.
const std::string kMiB(1 << 20, 'x');

// A command killed by a signal gives 128 plus the signal number, as in a shell: 128 + 9 = 137. A
// command that cannot be found gives 127 and a message from devsim itself. printf repeats its
// format for each argument, so the empty one shows up as "[]".
const Case kCases[] = {
    {"success",                {"/bin/true"},                               "",                     0,   "",                     ""                                                                },
    {"exit status",            {"/bin/sh", "-c", "exit 7"},                 "",                     7,   "",                     ""                                                                },
    {"status 255",             {"/bin/sh", "-c", "exit 255"},               "",                     255, "",                     ""                                                                },
    {"both outputs",           {"/bin/sh", "-c", "echo out; echo err >&2"}, "",                     0,   "out\n",                "err\n"                                                           },
    {"standard input",         {"/bin/cat"},                                "line one\nline two\n", 0,   "line one\nline two\n", ""                                                                },
    {"killed by a signal",     {"/bin/sh", "-c", "kill -9 $$"},             "",                     137, "",                     ""                                                                },
    {"arguments unchanged",
     {"/usr/bin/printf", "[%s]", "a b", "", "--gtest_list_tests", "'\""},
     "",                                                                                            0,
     "[a b][][--gtest_list_tests]['\"]",                                                                                         ""                                                                },
    {"missing command",
     {"/no/such/program"},
     "",                                                                                            127,
     "",                                                                                                                         "devsim: cannot run /no/such/program: No such file or directory\n"},
    {"found through PATH",     {"sh", "-c", "echo path"},                   "",                     0,   "path\n",               ""                                                                },
    {"input left unread",      {"/bin/true"},                               kMiB,                   0,   "",                     ""                                                                },
    {"large input and output", {"/bin/cat"},                                kMiB,                   0,   kMiB,                   ""                                                                },
};

TEST(Run, StatusAndOutputPassThrough) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto run = dev.Run(c.argv, {c.input, std::nullopt, {}, {}});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Exec, ThrowAwayDeviceLeavesNothing) {
    TempDir tmp;
    std::vector<std::string> argv = {
        upd::test::DefaultDevsim(),
        "exec",
        "--",
        "/bin/sh",
        "-c",
        "echo $(cat /proc/board_type) >&2; ls /.devsim/flash | wc -l; exit 3"};
    // The throw-away state directory lies in $TMPDIR.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // The child process inherits TMPDIR from this one, so the variable is set just for this call
    // and removed before any check can fail.
    const auto run = RunProgram(argv);
    unsetenv("TMPDIR");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "24\n");
    EXPECT_EQ(run.err, "SIM-NVR-B7\n");
    // The command ended with status 3, so this also shows that the state is removed after a
    // command that fails.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Exec, CreateOptionsApply) {
    // Both ways of writing an option are used, "--profile nor" and "--board-type=B2".
    const auto run =
        RunProgram({upd::test::DefaultDevsim(), "exec", "--profile", "nor", "--board-type=B2", "--",
                    "/bin/sh", "-c", "cat /proc/board_type; grep -c mtd /proc/mtd"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The header line of /proc/mtd does not contain "mtd", so 12 counts the lines mtd0 to mtd11.
    EXPECT_EQ(run.out, "B2\n12\n");
}

TEST(Exec, RefusesWhatItCannotRun) {
    struct Bad {
        std::vector<std::string> args;
        std::string err;
    };
    // The rows tell apart a missing "--", a "--" with nothing after it, and words or values that
    // devsim does not know. In each case the message must be the only text on standard error.
    const Bad kBad[] = {
        {{"exec", "/bin/true"},                          "devsim: The following argument was not expected: /bin/true\n"},
        {{"exec"},                                       "devsim: expected -- and a command\n"                         },
        {{"exec", "--"},                                 "devsim: no command after --\n"                               },
        {{"exec", "--profile", "sd", "--", "/bin/true"},
         "devsim: --profile: unknown profile sd (nand, nor, emmc)\n"                                                   },
        {{"exec", "--frobnicate", "--", "/bin/true"},
         "devsim: The following argument was not expected: --frobnicate\n"                                             },
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.args.back());
        std::vector<std::string> argv = {upd::test::DefaultDevsim()};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        const auto run = RunProgram(argv);
        // Usage errors have a status of their own; /bin/true would have given 0, so 2 also shows
        // that it did not run.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, b.err);
    }
}

TEST(Exec, WordsAfterDashesAreTheCommand) {
    // Devsim's own option names, a second "--" and what CLI11 would read as
    // a list reach the command as they are.
    const auto run = RunProgram({upd::test::DefaultDevsim(), "exec", "--sleep-scale=0.5", "--",
                                 "/bin/sh", "-c", "printf '%s,' \"$@\"", "sh", "--",
                                 "--sleep-scale", "x", "--keep", "[a,b]", "", "-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The "sh" after the script becomes $0, so "$@" starts at the second "--". printf writes a
    // comma after each of the seven arguments, and the empty one leaves two commas in a row. The
    // --sleep-scale=0.5 before the first "--" belongs to devsim and does not appear.
    EXPECT_EQ(run.out, "--,--sleep-scale,x,--keep,[a,b],,-h,");
}

}  // namespace
