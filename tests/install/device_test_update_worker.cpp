// Runs inside a simulated device with a TFTP server: fetches packages from
// it, installs them on the device's flash, runs its killall and pidof,
// writes /tmp and /var.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_guard.h"
#include "device_journal.h"
#include "device_package.h"
#include "file_text.h"
#include "flash/flash_layout.h"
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

// Runs the worker in-process and judges it from outside: by console text, g_stStatus, the progress
// file and the journal of tool calls. Tests that run it repeatedly call ResetPackageState between
// the runs.
class Worker : public upd::test::LocalRunTest {
  protected:
    // Runs the worker in this thread and returns its console text.
    static std::string Load(UPDATE_PARA_S stPara, const std::string& input = {}) {
        // Stands in for the worker's standard input until Load returns, so the boot loader prompt
        // reads the given text instead of waiting for a terminal.
        const upd::test::StdinBytes in(input);
        testing::internal::CaptureStdout();
        // The worker returns null on success and on failure alike, so the outcome has to be read
        // from g_stStatus. It gets the address of Load's own copy, which leaves the caller's
        // request unchanged for a second run.
        EXPECT_EQ(UPDATE_LoadUpdate(&stPara), nullptr);
        return testing::internal::GetCapturedStdout();
    }

    // The journal's calls of the tools that stop the services, in order.
    static std::vector<std::vector<std::string>> ServiceCalls() {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : upd::test::DeviceJournal()) {
            const std::string tool = call.Str("tool");
            // Filters by tool name alone, so a killall issued for another purpose during an
            // installation is in the list too.
            if (tool == "mt" || tool == "killall" || tool == "pg_ctl") out.push_back(call.argv);
        }
        return out;
    }
};

// The order counts, and killall appears twice: for daemon and core before the database is stopped,
// for postgres after it.
const std::vector<std::vector<std::string>> kStopped = {
    {"mt",      "boardagent", "set", "smart", "stop"},
    {"killall",  "daemon",        "core"},
    {"pg_ctl", "stop",    "-D", "/var/fs_disk/database", "-m", "fast"},
    {"killall",         "postgres"             },
};

// With CheckFlag set, a good package ends in success with bDone at 1, yet the run stops no
// service, writes no update record and keeps the package file.
TEST_F(Worker, VerifyOnlyLeavesPackageAndServices) {
    DevicePackage pkg;
    pkg.entries = upd::test::BootLoaderAndKernel();
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.CheckFlag = 1;
    const std::string console = Load(stPara);
    EXPECT_EQ(g_stStatus.iErrCode, 0) << console;
    EXPECT_EQ(g_stStatus.bDone, 1);
    EXPECT_TRUE(ReadText("/tmp/pkg/Program.bin").has_value());
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_EQ(g_bServicesStopped, 0);
    EXPECT_FALSE(ReadText(UPDATE_RECORD_PATH).has_value());
}

// A verify-only run answers as the installation would: a package it would
// refuse is no good package, whatever its checksum says.
TEST_F(Worker, VerifyOnlyRefusesWhatTheInstallationRefuses) {
    using upd::test::RawEntry;
    // Nine entries of length 0: a table that is present but carries nothing.
    const std::vector<RawEntry> none(9, RawEntry{"", 0, 0, 0});
    // Puts one entry at a given table position and fills any gap with empty entries, so position 8
    // gives a table of at least nine. The vector is taken by value, which leaves the shared kernel
    // table as it was.
    auto with = [](std::vector<RawEntry> entries, size_t at, RawEntry entry) {
        if (entries.size() <= at) entries.resize(at + 1, RawEntry{"", 0, 0, 0});
        entries[at] = std::move(entry);
        return entries;
    };
    const auto kernel = upd::test::BootLoaderAndKernel();
    // The package has 4160 bytes with images from 4096 on, so 64 are left for them. Offset 100
    // points into the header. Length 65 at 4096 ends at 4161, one byte too far. Length 0xFFFFFFFF
    // at 4096 would wrap to 4095 in a 32-bit sum and seem to fit, so the check must not be fooled
    // by the overflow.
    const struct {
        const char* pszName;
        std::vector<RawEntry> entries;
        uint16_t usType;
        std::string report;
    } cases[] = {
        {"kernel in the header",                                                                with(kernel, 3,                                                                             {"uImage", 16, 100, 0}), UPDATE_TYPE_ALL,
         "bad sub-image uImage: offset 100 length 16 does not fit the package of 4160 bytes\n"},
        {"kernel of length 0xFFFFFFFF", with(kernel,            3,                                                             {"uImage", 0xFFFFFFFF, 4096, 0}),
         UPDATE_TYPE_ALL, "bad sub-image uImage: offset 4096 length 4294967295 does not fit the package of 4160 "
         "bytes\n"},
        {"carried updater past the end",                                                     with(kernel,                                                                                    8,                                                                                                                                                {"busybox", 65, 4096, 0}),
         UPDATE_TYPE_ALL | UPDATE_TYPE_HANDOVER,
         "bad sub-image busybox: offset 4096 length 65 does not fit the package of 4160 bytes\n"},
        {"empty table",                      none,UPDATE_TYPE_ALL,
         "the package carries none of the images asked for (uImage, program, activex), nothing "
         "installed.\n"                                                                                                                                                                    },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Drops what the previous case left in the package state, so that each verdict comes from
        // its own package.
        upd::ResetPackageState();
        DevicePackage pkg;
        pkg.entries = c.entries;
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.UpdateType = c.usType;
        stPara.CheckFlag = 1;
        const std::string console = Load(stPara);
        EXPECT_TRUE(console.ends_with(c.report)) << console;
        EXPECT_EQ(g_stStatus.iErrCode, -1);
        EXPECT_EQ(g_stStatus.bDone, 0);
        // The progress file reads 101 after a failed run, as in the other failure tests here, and
        // 100 after a completed installation.
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_TRUE(ServiceCalls().empty());
    }
}

// A checksum failure gives -4 and removes /tmp/psResult, but leaves a package that was given by
// local path.
TEST_F(Worker, VerifyOnlyWithBadChecksumCleansUp) {
    DevicePackage pkg;
    pkg.badCrc = true;
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
    // Created beforehand so that its absence after the run proves a removal.
    ASSERT_TRUE(upd::test::WriteText("/tmp/psResult", "1\n"));
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.CheckFlag = 1;
    const std::string console = Load(stPara);
    EXPECT_TRUE(console.ends_with("update check crc failed.\n")) << console;
    EXPECT_EQ(g_stStatus.iErrCode, -4);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
    EXPECT_FALSE(ReadText("/tmp/psResult").has_value());
    EXPECT_TRUE(ReadText("/tmp/pkg/Program.bin").has_value()) << "a local package stays";
    EXPECT_TRUE(ServiceCalls().empty());
}

// With TFTP the services stop before the package is even there, so a package refused afterwards
// has already cost them. For a local package the checks come first, as the next test shows.
TEST_F(Worker, TftpStopsTheServicesBeforeTheFetch) {
    DevicePackage pkg;
    // A foreign board makes the run end at the check with -3, so the journal holds the stop
    // commands and the fetch and no installation.
    pkg.boards = "OTHER-BOARD";
    (void)upd::test::WritePackage("/.devsim/server/Program.bin", pkg);
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.TransType = UPDATE_TRANS_TFTP;
    stPara.PathFlag = 0;
    upd::CopyText(stPara.remote, "127.0.0.1");
    const std::string console = Load(stPara);
    EXPECT_TRUE(console.ends_with("Board type is not compatible.\ncheck update valid failed.\n"))
        << console;
    EXPECT_EQ(g_stStatus.iErrCode, -3);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
    // The services went down first, then the package came.
    const auto journal = upd::test::DeviceJournal();
    std::vector<std::string> tools;
    for (const auto& call : journal) tools.push_back(call.Str("tool"));
    // Both killall calls show up here, which makes four stop commands and then tftp.
    EXPECT_EQ(tools, (std::vector<std::string>{"mt", "killall", "pg_ctl", "killall", "tftp"}));
    EXPECT_EQ(ServiceCalls(), kStopped);
    EXPECT_TRUE(ReadText("/tmp/Program.bin").has_value()) << "a failed run removes nothing";
}

// Each kind of refusal has its own code: -3 for the board, -2 for the version, -1 for a package
// without a table.
TEST_F(Worker, RefusedLocalPackageLeavesTheServicesRunning) {
    const struct {
        const char* pszName;
        DevicePackage pkg;
        int iErrCode;
        const char* pszEnd;
    } kCases[] = {
        {"board",    {.boards = "OTHER-BOARD"}, -3, "check update valid failed.\n"      },
        {"version",  {.pub = "B1015P01"},       -2, "check update valid failed.\n"      },
        {"no table", {.entries = {}},           -1, "update failed! please try again!\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetPackageState();
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", c.pkg);
        const std::string console = Load(LocalRequest());
        EXPECT_TRUE(console.ends_with(c.pszEnd)) << console;
        EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
    }
    // Checked once after the loop, as the journal covers all three runs.
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_EQ(g_bServicesStopped, 0);
}

// A run that would install nothing fails before the services stop: no
// success, no progress 100, no update record.
TEST_F(Worker, AllRunOnAPackageWithoutItsComponentsFails) {
    using upd::test::RawEntry;
    // A boot loader alone does not help, since a request for everything looks for uImage, program
    // and activex. The last row sets ForceFlag, which does not get an empty package past this
    // check either.
    const struct {
        const char* pszName;
        std::vector<RawEntry> entries;
        uint16_t usForce;
    } cases[] = {
        {"boot loader only",       {{"u-boot", 16, 4096, 0}}, 0},
        { "every length 0", std::vector<RawEntry>(9,    RawEntry{"", 0, 0, 0}), 0},
        { "every length 0, forced", std::vector<RawEntry>(9,    RawEntry{"", 0, 0, 0}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetPackageState();
        DevicePackage pkg;
        pkg.entries = c.entries;
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.ForceFlag = c.usForce;
        const std::string console = Load(stPara);
        EXPECT_TRUE(
            console.ends_with("the package carries none of the images asked for (uImage, "
                              "program, activex), nothing installed.\nupdate failed! "
                              "please try again!, ulRet=-1\n"))
            << console;
        EXPECT_EQ(g_stStatus.iErrCode, -1);
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_FALSE(ReadText(UPDATE_RECORD_PATH).has_value());
    }
    EXPECT_TRUE(ServiceCalls().empty());
}

// The version comparison is the first step to need the file, so its two messages are the whole
// console output.
TEST_F(Worker, MissingLocalPackage) {
    const std::string console = Load(LocalRequest());
    EXPECT_EQ(console,
              "Get version failed (error No such file or directory)\ncompare version failed.\n");
    EXPECT_EQ(g_stStatus.iErrCode, -1);
}

TEST_F(Worker, ServicesStopAfterTheChecksOfALocalPackage) {
    // Kernel, program and web files at their table positions, a page each.
    DevicePackage pkg;
    pkg.entries = {
        {"",        0,    0,    0},
        {"",        0,    0,    0},
        {"",        0,    0,    0},
        {"uImage",  2048, 4096, 0},
        {"program", 2048, 6144, 0},
        {"activex", 2048, 8192, 0},
    };
    // Three pages of 2048 bytes fill the offsets 4096, 6144 and 8192 of the table, so each image
    // starts where the one before it ends.
    pkg.payload = upd::test::PatternBytes(3 * 2048, 7);
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
    const std::string console = Load(LocalRequest());
    EXPECT_TRUE(console.ends_with("done!\n")) << console;
    EXPECT_EQ(g_stStatus.iErrCode, 0);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "100");
    EXPECT_EQ(g_bServicesStopped, 1);
    // The services went down once, before the installation touched the
    // flash: kernel, program and web files of the "all" pass, in that order.
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : upd::test::DeviceJournal()) calls.push_back(call.argv);
    // Guards the iterator arithmetic below, which needs at least four recorded calls.
    ASSERT_GE(calls.size(), kStopped.size());
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + kStopped.size()), kStopped);
    const auto services = ServiceCalls();
    // Looks at the service calls after the first four. The installation may still run killall -9
    // on a process named jffs2_gcd_mtd and a number; anything else would mean a second stop.
    for (auto it = services.begin() + kStopped.size(); it != services.end(); ++it)
        EXPECT_TRUE(it->size() == 3 && (*it)[1] == "-9" && (*it)[2].starts_with("jffs2_gcd_mtd"))
            << "only the file system's collectors are stopped later: "
            << testing::PrintToString(*it);
    // Word 2 of a nandwrite call is the node, after the tool and its -p or -o option. The list
    // therefore shows the partitions in the order they were written.
    std::vector<std::string> written;
    for (const auto& call : calls)
        if (call[0] == "/usr/sbin/nandwrite") written.push_back(call[2]);
    EXPECT_EQ(written, (std::vector<std::string>{"/dev/mtd4", "/dev/mtd5", "/dev/mtd6"}));
}

// Going back below generation 19 of the slave's memory map reverts the slave
// boot command before anything is installed; without it nothing is.
TEST_F(Worker, RevertsTheSlaveBootCommandBeforeInstalling) {
    constexpr const char* kStore = "/.devsim/nvram/slave_bootcmd";
    const std::string kOld =
        "sf probe 0;sf read 0x91000000 0x100000 0x300000;sf read 0x92000000 0x400000 0x200000;"
        "bootm 0x91000000 0x92000000";
    // The load addresses change from 0x91000000 and 0x92000000 to 0x61000000 and 0x62000000. The
    // two blanks behind them in the sf read parts are part of the expected text, as the comparison
    // is exact.
    const std::string kNew =
        "sf probe 0;sf read 0x61000000  0x100000 0x300000;sf read 0x62000000  0x400000 0x200000;"
        "bootm 0x61000000 0x62000000";
    ASSERT_TRUE(upd::test::WriteText("/program/.version",
                                     "PUB:B3119P01\nNEW:B3119P01\nINN:SIMNVR7N128B3119P01\n"));
    DevicePackage pkg;
    pkg.entries = upd::test::BootLoaderAndKernel();
    pkg.pub = "B3118P05";
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
    UPDATE_PARA_S stPara = LocalRequest();
    stPara.ForceFlag = 1;  // the image is older

    // No command has been stored yet, so the revert fails and ends the run before the services are
    // stopped.
    const std::string failed = Load(stPara);
    EXPECT_TRUE(
        failed.ends_with("\nFailed to update main env\nfailed to update back env iRet -2.\n"))
        << failed;
    EXPECT_EQ(g_stStatus.iErrCode, -1);
    EXPECT_TRUE(ServiceCalls().empty()) << "nothing installed";

    ASSERT_TRUE(upd::test::WriteText(kStore, kOld));
    // Needed because the failed run has left its state behind; the request itself can be used
    // again.
    upd::ResetPackageState();
    const std::string console = Load(stPara);
    EXPECT_EQ(ReadText(kStore), kNew);
    // The position of the success message must lie before the first line about uImage, which shows
    // that the boot command was changed before the installation began.
    const size_t uFixed = console.find("\nsuccess to update env\n");
    EXPECT_NE(uFixed, std::string::npos) << console;
    EXPECT_LT(uFixed, console.find("update uImage......\n")) << console;
    EXPECT_TRUE(console.ends_with("done!\n")) << console;
    EXPECT_EQ(g_stStatus.iErrCode, 0);
}

// An empty input and "no" both count as a refusal and end the run with -1. Adding
// UPDATE_TYPE_HANDOVER to the boot loader bit drops the question, and a kernel request does not
// ask it.
TEST_F(Worker, BootLoaderNeedsAYes) {
    DevicePackage pkg;
    pkg.entries = upd::test::BootLoaderAndKernel();
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
    const struct {
        uint16_t usType;
        const char* pszInput;
        bool bAsked;
        int iErrCode;  // 0: the worker went past the prompt
    } kCases[] = {
        {UPDATE_TYPE_UBOOT,                        "",     true,  -1},
        {UPDATE_TYPE_UBOOT,                        "no\r", true,  -1},
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_HANDOVER, "",     false, 0 },
        {UPDATE_TYPE_KERNEL,                       "",     false, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.usType) + " " + c.pszInput);
        upd::ResetPackageState();
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.UpdateType = c.usType;
        stPara.CheckFlag = 1;  // stop before any installation
        const std::string console = Load(stPara, c.pszInput);
        // The search result is turned into a bool, so one check covers both directions: the
        // warning must appear where it is expected and be absent elsewhere.
        EXPECT_EQ(console.find("warning: it will be a risk to update u-boot!") != std::string::npos,
                  c.bAsked)
            << console;
        if (c.iErrCode != 0) {
            EXPECT_TRUE(console.ends_with("\r\nuser quit updating u-boot.bin!\n")) << console;
            EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
        } else {
            EXPECT_EQ(g_stStatus.iErrCode, 0) << console;
        }
    }
}

}  // namespace
