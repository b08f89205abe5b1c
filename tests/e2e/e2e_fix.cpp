// "-fix 0|1" of the real updater in a simulated device: the slave boot
// command the NVRAM driver holds afterwards, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "sim_device.h"
#include "slave_bootcmd_example.h"
#include "temp_dir.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;

const std::string& kExample = upd::test::kSlaveBootcmdKind0;
const std::string& kExampleKind1 = upd::test::kSlaveBootcmdKind1;
// Each rewrite keeps the blank after the old address.
const std::string kExampleBackTo0 =
    "sf probe 0;sf read 0x61000000   0x100000 0x300000;sf read 0x62000000   0x400000 0x200000;"
    "bootm 0x61000000 0x62000000";
// Three reads between the probe and bootm make five commands, while bootm names just two
// addresses. The rewrite takes the address of each read into bootm, so the expected result gains a
// third one, 0x93000000. The new "sf read ADDR" brings its own blank and the old one stays, which
// is why one blank after an address becomes two.
const std::string kFive =
    "sf probe 0;sf read 0x61000000 0x1;sf read 0x62000000 0x2;sf read 0x63000000 0x3;"
    "bootm 0x61000000 0x62000000";
const std::string kFiveKind1 =
    "sf probe 0;sf read 0x91000000  0x1;sf read 0x92000000  0x2;sf read 0x93000000  0x3;"
    "bootm 0x91000000 0x92000000 0x93000000";

// Where the old address does not end as the new "sf read ADDR" does, only
// the address word changes.
const std::string kOddBlanks =
    "sf probe 0;sf read  0x61000000 0x100000 0x300000; sf read 0x062000000 0x400000 0x200000;"
    "bootm 0x61000000 0x62000000";
// The second read's word 0x062000000 is replaced whole, so its leading zero is gone in 0x92000000.
// The doubled blank before the first address and the blank after the semicolon stay as they were.
const std::string kOddBlanksKind1 =
    "sf probe 0;sf read  0x91000000 0x100000 0x300000; sf read 0x92000000 0x400000 0x200000;"
    "bootm 0x91000000 0x92000000";
const std::string kNoSfRead =
    "sf probe 0;nand read 0x61000000 0x100000 0x300000;sf read 0x62000000 0x400000 0x200000;"
    "bootm 0x61000000 0x62000000";

// Builds the console's last lines for a run that rewrote the variable. The value printed there is
// the new one.
std::string FixedUp(const std::string& value) {
    return "[update_nvram_FixupSlaveCmdEnv4Hi3536]Fixed up Env&Value::: slave_bootcmd => " + value +
           " OK \n\nsuccess to update env\n";
}

TEST(E2eFix, RewritesTheSlaveBootCommandOnlyWhenItsMapDiffers) {
    const TempDir dir;
    const SimDevice device(dir);
    ASSERT_TRUE(device.created()) << device.creation().err;
    const std::string kRight = "nothing to fix up.\n\nsuccess to update env\n";
    // The run of x holds no semicolon, so it counts as one command. The text has 948 + 60 = 1008
    // characters; rewritten like the five-command value, it would gain two blanks and 14
    // characters of longer bootm addresses and reach 1024.
    const std::string kTooLong =
        std::string(948, 'x') + ";sf read 0x61000000 0x1;sf read 0x62000000 0x2;bootm 0x1 0x2";
    const struct {
        const char* pszName;
        std::string value;
        const char* pszKind;
        int iStatus;
        // What the variable must hold after the run. Rows that need no change or fail repeat the
        // input here, so a partial write would show.
        std::string stored;
        std::string tail;  // the end of the console
    } cases[] = {
        {"example to kind 1",             kExample,            "1", 0,   kExampleKind1,       FixedUp(kExampleKind1)         },
        {"back to kind 0",                kExampleKind1,       "0", 0,   kExampleBackTo0,     FixedUp(kExampleBackTo0)       },
        {"example is kind 0",             kExample,            "0", 0,   kExample,            kRight                         },
        {"five commands",                 kFive,               "1", 0,   kFiveKind1,          FixedUp(kFiveKind1)            },
        {"odd blanks and a leading zero", kOddBlanks,          "1", 0,   kOddBlanksKind1,
         FixedUp(kOddBlanksKind1)                                                                                            },
        {"a command that is no sf read",  kNoSfRead,           "1", 255, kNoSfRead,
         "\nFailed to update main env\n"                                                                                     },
        {"new value too long",            kTooLong,            "1", 255, kTooLong,            "\nFailed to update main env\n"},
        {"three commands",                "a;b;bootm 0x1 0x2", "1", 255, "a;b;bootm 0x1 0x2",
         "\nFailed to update main env\n"                                                                                     },
    };
    // All rows share one booted device, so each sets the variable first; otherwise a row would
    // start from what the row before left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        device.NvramSet("slave_bootcmd", c.value);
        const DeviceRun run = device.Run({kUpdater, "-fix", c.pszKind});
        EXPECT_EQ(run.status, c.iStatus) << run.err;
        // The console opens with the old value, even on a failing run, and closes with the result.
        // Whatever is printed between the two is not compared.
        EXPECT_TRUE(run.out.starts_with(c.value + "\n")) << run.out;
        EXPECT_TRUE(run.out.ends_with(c.tail)) << run.out;
        EXPECT_EQ(device.NvramGet("slave_bootcmd"), c.stored);
    }
    // The fix-up alone neither reboots nor tells init anything.
    for (const auto& e : device.Events()) {
        EXPECT_NE(e.Str("event"), "signal") << e.line;
        EXPECT_NE(e.Str("event"), "trigger") << e.line;
    }
}

// A driver whose get answers 1 has not given a value the fix-up may act on.
TEST(E2eFix, AGetAnsweredWithACountIsAFailure) {
    const TempDir dir;
    const SimDevice device(dir);
    ASSERT_TRUE(device.created()) << device.creation().err;
    device.NvramSet("slave_bootcmd", kExample);
    // Asserted, not just expected: with the driver answering normally, the run below would rewrite
    // the value and the later checks would mean nothing.
    ASSERT_EQ(device.Devsim("nvram", {"answer", "get", "1"}).status, 0);
    const DeviceRun run = device.Run({kUpdater, "-fix", "1"});
    // A failed read of the variable ends with 254, apart from the 255 of a value that cannot be
    // rewritten.
    EXPECT_EQ(run.status, 254) << run.out << run.err;
    // The text stops at the bracket, so the errno number itself is left open.
    EXPECT_TRUE(run.out.starts_with("Failed to get nvram value of slave_bootcmd, errno("))
        << run.out;
    EXPECT_TRUE(
        run.out.ends_with("faild to get etnv, name slave_bootcmd\n\nFailed to update main "
                          "env\n"))
        << run.out;
    EXPECT_EQ(device.NvramGet("slave_bootcmd"), kExample);
}

}  // namespace
