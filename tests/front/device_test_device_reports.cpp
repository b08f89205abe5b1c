// Runs inside a simulated device: signals its init, writes its reboot
// trigger, opens its boot flash and removes files under /tmp.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_events.h"
#include "device_guard.h"
#include "file_text.h"
#include "flash/flash_layout.h"
#include "front/device_reports.h"
#include "package/update_version.h"
#include "platform/plat_sleep.h"

namespace {

using upd::test::AwaitDeviceEvents;
using upd::test::ReadText;
using upd::test::TriggersSoFar;
using upd::test::WriteText;

// Each requested delay, with the number of triggers written before it.
struct Delay {
    // Seconds as passed to the sleep seam; no real time is spent on them.
    unsigned uSeconds;
    size_t triggersBefore;
    // Lets the vectors in the reboot case be compared whole, order included.
    bool operator==(const Delay&) const = default;
};
// Global because the sleep seam passes nothing but the seconds, so RecordSleep has no other way to
// reach the list.
std::vector<Delay> g_delays;

// Records the delay, and waits until init has recorded every signal sent
// before it, so that init sees each one on its own (pending signals of one
// kind merge).
void RecordSleep(unsigned seconds) {
    // Pushed before the wait, so size minus one is the number of earlier delays: the three delays
    // wait for 0, 1 and 2 signals.
    g_delays.push_back({seconds, TriggersSoFar()});
    (void)AwaitDeviceEvents("signal", g_delays.size() - 1);
}

TEST(DeviceReboot, SignalsInitThreeTimesThenTriggers) {
    // The list outlives a case, so entries from an earlier run in this process would spoil the
    // comparison.
    g_delays.clear();
    const upd::SleepFn saved = upd::PLAT_SetSleepForTest(&RecordSleep);
    UPDATE_Reboot();
    (void)upd::PLAT_SetSleepForTest(saved);

    // Nine seconds of delays in all, every one before the trigger.
    EXPECT_EQ(g_delays, (std::vector<Delay>{
                            {6, 0},
                            {2, 0},
                            {1, 0}
    }));
    // No delay follows the third signal, so RecordSleep never waits for it and the wait happens
    // here.
    const std::vector<std::string> signals = AwaitDeviceEvents("signal", 3);
    ASSERT_EQ(signals.size(), 3u);
    // 15 is SIGTERM. The journal lines are searched as text, hence the escaped quotes.
    for (const std::string& s : signals) EXPECT_NE(s.find("\"sig\":15"), std::string::npos) << s;
    const std::vector<std::string> triggers = AwaitDeviceEvents("trigger", 1);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_NE(triggers[0].find("\"bytes\":\"r\""), std::string::npos) << triggers[0];
}

// Points the global layout at one owned by the fixture, so a case can pose as any flash type
// whatever board it runs on.
class BootFlashUnlock : public testing::Test {
  protected:
    // Runs after a failed assertion too. Without it the global would keep pointing into a
    // destroyed fixture.
    void TearDown() override { g_pstFlashLayout = saved_; }
    std::string Unlock(uint32_t ulFlashType) {
        layout_.ulFlashType = ulFlashType;
        g_pstFlashLayout = &layout_;
        testing::internal::CaptureStdout();
        UPDATE_UnlockBootFlash();
        return testing::internal::GetCapturedStdout();
    }
    // Read while the fixture is built, before Unlock can replace the global.
    const UPDATE_FLASH_LAYOUT_S* saved_ = g_pstFlashLayout;
    // Zeroed, so the flash type is the one field that Unlock fills in.
    UPDATE_FLASH_LAYOUT_S layout_{};
};

// Every outcome expected for NOR in the cases below prints a line, so empty output shows that no
// unlock was tried.
TEST_F(BootFlashUnlock, NotNorDoesNothing) {
    EXPECT_EQ(Unlock(UPDATE_FLASH_NAND), "");
    EXPECT_EQ(Unlock(UPDATE_FLASH_EMMC), "");
}

// The device's profile line of /.devsim/device.conf ("nand", "nor", "emmc").
std::string Profile() {
    const std::string conf = ReadText("/.devsim/device.conf").value_or("");
    const size_t at = conf.find("profile=");
    if (at == std::string::npos) return "";
    // 8 is the length of "profile=".
    const size_t begin = at + 8;
    // For "profile=nor\n" at the start, begin is 8 and the newline is at 11, which gives three
    // characters. Without a newline the length is huge and substr stops at the end of the text.
    return conf.substr(begin, conf.find('\n', begin) - begin);
}

TEST_F(BootFlashUnlock, NorLayoutUnlocksTheBootFlash) {
    // What the boot flash of each simulated board answers to the unlock.
    const struct {
        // The layout says NOR in each row; what differs is the flash really behind /dev/mtd0.
        // Error 524 is a code internal to the Linux kernel (ENOTSUPP), so the C library has no
        // text for it.
        const char* pszProfile;
        const char* pszConsole;
    } cases[] = {
        {"nor",  "unlock flash success!\n"                                     },
        {"nand", "failed to unlock flash, error Unknown error 524\n"           },
        {"emmc", "failed to open /dev/mtd0, error No such file or directory!\n"},
    };
    const std::string profile = Profile();
    for (const auto& c : cases) {
        // One run sees one board, so a single row is checked and the others are skipped.
        if (profile != c.pszProfile) continue;
        EXPECT_EQ(Unlock(UPDATE_FLASH_NOR), c.pszConsole);
        return;
    }
    FAIL() << "unknown profile " << profile;
}

TEST_F(BootFlashUnlock, NorWithoutBootFlash) {
    (void)::umount2("/dev/mtd0", MNT_DETACH);
    (void)::unlink("/dev/mtd0");
    // The results of the two calls above are ignored because the node may not be a mount, or may
    // not exist at all, as on the emmc board. This check carries the precondition. The node is not
    // put back for later cases.
    ASSERT_NE(::access("/dev/mtd0", F_OK), 0);
    EXPECT_EQ(Unlock(UPDATE_FLASH_NOR),
              "failed to open /dev/mtd0, error No such file or directory!\n");
}

class VersionReport : public testing::Test {
  protected:
    void SetUp() override {
        // The trailing newline matters: the report has to drop it, or a blank line would appear
        // after the board type.
        ASSERT_TRUE(WriteText("/proc/board_type", "NVR5216-8P\n"));
        ASSERT_TRUE(WriteText("/proc/uboot_rev", "U2.1.7\n"));
    }
    static std::string Show(int iMode) {
        testing::internal::CaptureStdout();
        UPDATE_ShowVersion(iMode);
        // The capture works on the file descriptor, so text still held in stdio's buffer has to be
        // pushed out first.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(VersionReport, ReportsTheVersionFile) {
    // The build date also feeds the public version: 2019-3-5 becomes the suffix .190305, with a
    // two-digit year and zero-padded month and day.
    ASSERT_TRUE(WriteText(UPDATE_VERSION_FILE,
                          "PUB:B3119P30\nNEW:B3120P01\nINN:KWTDM614J207S05-1\n"
                          "BUILD:2019-3-5 10:20:30\n"));
    EXPECT_EQ(Show(20),
              "Current version: B3119P30\n"
              "New Pub version: B3120P01.190305\n"
              "Inerversion: KWTDM614J207S05-1\n"
              "Board type: NVR5216-8P\n"
              "Uboot version: U2.1.7\n"
              "Build date: 2019-3-5 10:20:30\n");
    // The mode picks the amount of output: 20 prints the full report, 0 a single line, and 30
    // nothing.
    EXPECT_EQ(Show(0), "Inerversion: KWTDM614J207S05-1\n");
    EXPECT_EQ(Show(30), "");
}

TEST_F(VersionReport, UnknownWithoutVersionFile) {
    (void)::unlink(UPDATE_VERSION_FILE);
    (void)::unlink(UPDATE_VERSION_FILE_ROOT);
    // Replaces what SetUp wrote. An empty file has to read as Unknown, the same as an absent
    // version; the board type stays known because its file is left alone.
    ASSERT_TRUE(WriteText("/proc/uboot_rev", ""));
    EXPECT_EQ(Show(20),
              "open version file error\n"
              "Current version: Unknown\n"
              "New Pub version: Unknown.000000\n"
              "Inerversion: Unknown\n"
              "Board type: NVR5216-8P\n"
              "Uboot version: Unknown\n"
              "Build date:  \n");
}

TEST(TempCleanup, RemovesTheTemporaryFiles) {
    const char* const files[] = {"/tmp/Program.bin", "/tmp/psResult", "/tmp/update_rate.log"};
    for (const char* f : files) ASSERT_TRUE(WriteText(f, "x"));
    EXPECT_EQ(UPDATE_CleanPackage(), 0);
    EXPECT_NE(::access("/tmp/Program.bin", F_OK), 0);
    EXPECT_NE(::access("/tmp/psResult", F_OK), 0);
    // UPDATE_CleanPackage leaves the progress file in place; UPDATE_CleanAll below removes it too.
    EXPECT_EQ(::access("/tmp/update_rate.log", F_OK), 0);

    // Written again because the first cleanup already took two of the three.
    for (const char* f : files) ASSERT_TRUE(WriteText(f, "x"));
    EXPECT_EQ(UPDATE_CleanAll(), 0);
    for (const char* f : files) EXPECT_NE(::access(f, F_OK), 0) << f;
    // Nothing left to remove is no failure.
    EXPECT_EQ(UPDATE_CleanAll(), 0);
}

}  // namespace
