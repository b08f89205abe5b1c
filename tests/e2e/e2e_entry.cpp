// The entry of the real executable in a simulated device: usage text and
// exit status without arguments, and which words reach an applet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_usage.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

// The board of the default profile shows all three slave lines.
constexpr const char* kUsage = upd::test::kFullUsage;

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
