// The entry of the real executable in a simulated device: usage text and
// exit status without arguments, and which words reach an applet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

// The board of the default profile supports the slave images, so all three
// slave lines are shown.
constexpr const char* kUsage =
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n"
    "        slaveuboot      update slave uboot of device\n"
    "        slavekernel     update slave kernel of device\n"
    "        slaveprogram    update slave program of device\n"
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

DeviceRun RunUpdater(const std::vector<std::string>& words) {
    const TempDir dir;
    const SimDevice device(dir, {});
    if (!device.created()) return device.creation();
    std::vector<std::string> argv = {UPDATE_TEST_UPDATER};
    argv.insert(argv.end(), words.begin(), words.end());
    return device.Run(argv);
}

TEST(E2eEntry, NoArgumentPrintsTheUsageAndEndsWith255) {
    const DeviceRun run = RunUpdater({});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
}

TEST(E2eEntry, UpdateTwiceThenHelpPrintsTheUsageOnce) {
    const DeviceRun run = RunUpdater({"update", "-help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
}

// Applet names are matched exactly: the applet reports on standard error
// with "update: ", the update applet's parser on standard output.
TEST(E2eEntry, OnlyExactAppletNamesReachTheApplets) {
    struct Case {
        std::vector<std::string> words;
        int status;
        bool bApplet;
    };
    const Case cases[] = {
        {{"flashcp"},        1,   true },
        {{"flash_eraseall"}, 1,   true },
        {{"Flashcp"},        255, false},
        {{"FLASH_ERASEALL"}, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const DeviceRun run = RunUpdater(c.words);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (c.bApplet) {
            EXPECT_EQ(run.err.rfind("update: can't open '", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

}  // namespace
