// Runs inside a simulated device with a TFTP server: the early relaunch
// fetches packages from it and hands the run to their carried updater.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_guard.h"
#include "device_journal.h"
#include "device_package.h"
#include "file_text.h"
#include "flash/flash_layout.h"
#include "front/update_relaunch.h"
#include "front/usage.h"
#include "install/update_worker.h"
#include "local_run_fixture.h"
#include "package/package_state.h"
#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/update_log.h"
#include "stdin_bytes.h"

namespace {

using upd::test::DevicePackage;
using upd::test::ReadText;
using upd::test::ToolCalls;

// The early relaunch, up to the hand-over.
class Relaunch : public upd::test::LocalRunTest {
  protected:
    static std::string Run(const UPDATE_PARA_S& stPara, const char* pszWords, int* piResult) {
        testing::internal::CaptureStdout();
        *piResult = UPDATE_Relaunch(&stPara, pszWords);
        return testing::internal::GetCapturedStdout();
    }
    // The position of the carried updater in the table.
    static uint32_t UpdaterIndex() {
        return g_pstFlashLayout->astImage[UPDATE_IMG_PROGRAM].ulFileIndex + 4;
    }
};

TEST_F(Relaunch, UnusableTransportPrintsTheUsage) {
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.TransType = 6;
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    const std::string usage = testing::internal::GetCapturedStdout();
    int iResult = 0;
    EXPECT_EQ(Run(stPara, "-web", &iResult), usage);
    EXPECT_EQ(iResult, -1);
    EXPECT_FALSE(ReadText(UPDATE_RATE_FILE).has_value());
}

TEST_F(Relaunch, FailuresAreMarkedInTheProgressFile) {
    DevicePackage noUpdater;
    DevicePackage noTable;
    noTable.entries = {};
    const struct {
        const char* pszName;
        const DevicePackage* pkg;  // nullptr: no package
        uint16_t usTrans;
        const char* pszEnd;
        int iResult;
    } kCases[] = {
        {"fetch fails", nullptr,    UPDATE_TRANS_TFTP,  "Get File failed.\n",                 -1},
        {"no table",    &noTable,   UPDATE_TRANS_LOCAL, "update failed! please try again!\n", -1},
        {"no updater",  &noUpdater, UPDATE_TRANS_LOCAL,
         "unknown words: -web\nRelocateUpdate failed.\n",                                     -1},
    };
    ASSERT_TRUE(upd::test::WriteText("/.devsim/fail/tftp", "always\n"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetPackageState();
        (void)::unlink(UPDATE_RATE_FILE);
        (void)::unlink("/tmp/pkg/Program.bin");
        if (c.pkg != nullptr) (void)upd::test::WritePackage("/tmp/pkg/Program.bin", *c.pkg);
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.TransType = c.usTrans;
        stPara.PathFlag = c.usTrans == UPDATE_TRANS_LOCAL ? 1 : 0;
        upd::CopyText(stPara.remote, "127.0.0.1");
        int iResult = 0;
        const std::string console = Run(stPara, "-web", &iResult);
        EXPECT_TRUE(console.ends_with(c.pszEnd)) << console;
        EXPECT_EQ(iResult, c.iResult);
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_EQ(g_stStatus.iErrCode, -1);
    }
}

TEST_F(Relaunch, BadServerAddressEndsBeforeAnyFetch) {
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.TransType = UPDATE_TRANS_TFTP;
    upd::CopyText(stPara.remote, "1.2.3");
    const size_t from = upd::test::DeviceJournal().size();
    int iResult = 0;
    EXPECT_EQ(Run(stPara, "-web", &iResult),
              "ip address  error(i)\ninvalid remote address: 1.2.3\n");
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(upd::test::DeviceJournal().size(), from);
}

// A package for /tmp/pkg whose carried updater holds these bytes.
DevicePackage Carrying(const std::vector<unsigned char>& updater, uint32_t ulIndex) {
    DevicePackage pkg;
    pkg.entries.assign(ulIndex + 1, {"", 0, 0, 0});
    pkg.entries[0] = {"uImage", 16, 4096, 0};
    pkg.entries[ulIndex] = {"update", static_cast<uint32_t>(updater.size()), 4096 + 64, 0};
    pkg.payload.insert(pkg.payload.end(), updater.begin(), updater.end());
    return pkg;
}

TEST_F(Relaunch, HandsEveryWordToTheCarriedUpdater) {
    const std::string recorder = ReadText(UPDATE_TEST_CARRIED_STUB).value_or("");
    ASSERT_FALSE(recorder.empty());
    ASSERT_TRUE(
        upd::test::WriteText("/tmp/carried.sh", "printf '%s\\n' \"$@\" > /tmp/relaunched\n"));
    (void)upd::test::WritePackage(
        "/tmp/pkg/Program.bin",
        Carrying(std::vector<unsigned char>(recorder.begin(), recorder.end()), UpdaterIndex()));

    UPDATE_PARA_S stPara = LocalRequest();
    stPara.UpdateType = UPDATE_TYPE_ALL | UPDATE_TYPE_HANDOVER;
    stPara.RebootFlag = 0;
    int iResult = -9;
    const std::string console = Run(stPara, "';touch /tmp/x' '$(id)' 'a b' -web ", &iResult);
    EXPECT_EQ(iResult, 0) << console;
    EXPECT_NE(console.find("Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local "
                           "'/tmp/pkg/' all -w ';touch /tmp/x' '$(id)' 'a b' -web -loop)\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadText("/tmp/relaunched").value_or(""),
              "update\n-local\n/tmp/pkg/\nall\n-w\n;touch /tmp/x\n$(id)\na b\n-web\n-loop\n");
    EXPECT_NE(::access("/tmp/x", F_OK), 0);
}

// Nothing a package carries runs unless the package is for this board and
// its checksum holds, and the carried updater is a program for this device:
// a script would run through the shell, a one-byte file "succeed".
TEST_F(Relaunch, RefusesWhatMustNotRun) {
    const std::string script = "#!/bin/sh\ntouch /tmp/ran\n";
    const std::string recorder = ReadText(UPDATE_TEST_CARRIED_STUB).value_or("");
    ASSERT_FALSE(recorder.empty());
    ASSERT_TRUE(upd::test::WriteText("/tmp/carried.sh", "touch /tmp/ran\n"));
    const std::vector<unsigned char> program(recorder.begin(), recorder.end());
    // The recorder's header with a machine no device has.
    std::vector<unsigned char> foreign = program;
    foreign[18] = static_cast<unsigned char>(foreign[18] ^ 0x7f);
    struct Case {
        const char* pszName;
        std::vector<unsigned char> updater;
        bool bBadCrc;
        const char* pszBoards;
        const char* pszEnd;
        int iResult;
    };
    const Case kCases[] = {
        {"script",
         {script.begin(), script.end()},
         false,                                 "SIM-NVR-B7",
         "carried updater update is not a program for this device.\nRelocateUpdate failed.\n", -1},
        {"one byte",
         {'\n'},
         false,                                 "SIM-NVR-B7",
         "carried updater update is not a program for this device.\nRelocateUpdate failed.\n", -1},
        {"other machine", foreign,       false, "SIM-NVR-B7",
         "carried updater update is not a program for this device.\nRelocateUpdate failed.\n", -1},
        {"bad checksum",  program,       true,  "SIM-NVR-B7",
         "update check crc failed.\nRelocateUpdate failed.\n",                                 -4},
        {"other board",   program,       false, "OTHER-BOARD",
         "Board type is not compatible.\nRelocateUpdate failed.\n",                            -3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetPackageState();
        (void)::unlink("/tmp/busybox");
        (void)::unlink("/tmp/ran");
        DevicePackage pkg = Carrying(c.updater, UpdaterIndex());
        pkg.badCrc = c.bBadCrc;
        pkg.boards = c.pszBoards;
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        int iResult = 0;
        const std::string console = Run(LocalRequest(), "-wiat ", &iResult);
        EXPECT_TRUE(console.ends_with(c.pszEnd)) << console;
        EXPECT_EQ(console.find("Launch update cmd"), std::string::npos) << console;
        EXPECT_EQ(iResult, c.iResult);
        EXPECT_EQ(g_stStatus.iErrCode, c.iResult);
        EXPECT_NE(::access("/tmp/busybox", F_OK), 0) << "nothing left for the flash writer";
        EXPECT_NE(::access("/tmp/ran", F_OK), 0);
    }
}

// What cannot be handed to the carried updater whole is not handed at all:
// words that do not fit the 512 bytes once the request's own are in front,
// a launch line of 512 characters or more, an updater that cannot be
// unpacked.  The carried updater never runs, and the progress file shows
// the failure, since no launched updater will.
TEST_F(Relaunch, WhatCannotBeHandedOnWholeIsNotRun) {
    const std::string recorder = ReadText(UPDATE_TEST_CARRIED_STUB).value_or("");
    ASSERT_FALSE(recorder.empty());
    ASSERT_TRUE(upd::test::WriteText("/tmp/carried.sh", "touch /tmp/ran\n"));
    (void)upd::test::WritePackage(
        "/tmp/pkg/Program.bin",
        Carrying(std::vector<unsigned char>(recorder.begin(), recorder.end()), UpdaterIndex()));
    // 506 characters: with "all -w " in front one more than the 511 that fit.
    const std::string over = std::string(505, 'x') + " ";
    // 451: the words fit, the line with its command and "-loop" does not.
    const std::string longLine = std::string(450, 'x') + " ";
    const std::string line =
        "chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/pkg/' all -w " +
        longLine.substr(0, 450) + " -loop";
    const struct {
        const char* pszName;
        std::string words;
        bool bBusyboxTaken;  // a directory where the updater goes
        std::string end;
    } kCases[] = {
        {"words over 511",          over,     false, "relaunch words do not fit in 512 bytes\n" },
        {"line over 511",           longLine, false, "Launch update cmd (" + line + ") failed\n"},
        {"no room for the updater", "-web ",  true,
         "open pszUnpackFileName file:/tmp/busybox. fail\nRelocateUpdate failed.\n"             },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        UPDATE_ResetStatus();
        (void)::unlink(UPDATE_RATE_FILE);
        std::filesystem::remove_all("/tmp/busybox");
        if (c.bBusyboxTaken) std::filesystem::create_directories("/tmp/busybox/x");
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.RebootFlag = 0;
        int iResult = 0;
        const std::string console = Run(stPara, c.words.c_str(), &iResult);
        EXPECT_TRUE(console.ends_with(c.end)) << console;
        EXPECT_EQ(iResult, -1);
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_EQ(g_stStatus.iErrCode, -1);
        EXPECT_NE(::access("/tmp/ran", F_OK), 0) << "the carried updater never ran";
        EXPECT_TRUE(ReadText("/tmp/pkg/Program.bin").has_value());
    }
    std::filesystem::remove_all("/tmp/busybox");
}

}  // namespace
