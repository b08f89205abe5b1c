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
#include "device_updater.h"
#include "file_text.h"
#include "flash_layout.h"
#include "plat_sleep.h"
#include "stdin_bytes.h"
#include "text_util.h"
#include "update_log.h"
#include "update_relaunch.h"
#include "update_status.h"
#include "update_version.h"
#include "update_worker.h"
#include "usage.h"

namespace {

using upd::test::DevicePackage;
using upd::test::ReadText;
using upd::test::ToolCalls;

void NoSleep(unsigned /*seconds*/) {}

class Worker : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = upd::PLAT_SetSleepForTest(&NoSleep);
        UPDATE_ResetStatus();
        UPDATE_ResetVersionInfo();
        g_bServicesStopped = 0;
        ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
        (void)::mkdir("/tmp/pkg", 0755);
        upd::test::InstallBusybox();
    }
    void TearDown() override {
        (void)upd::PLAT_SetSleepForTest(saved_);
        UPDATE_ResetStatus();
        UPDATE_ResetVersionInfo();
    }

    // A request for "all" from the local directory /tmp/pkg.
    static UPDATE_PARA_S LocalRequest() {
        UPDATE_PARA_S stPara{};
        stPara.TransType = UPDATE_TRANS_LOCAL;
        stPara.PathFlag = 1;
        stPara.RebootFlag = 1;
        stPara.UpdateType = UPDATE_TYPE_ALL;
        upd::CopyText(stPara.path, "/tmp/pkg");
        upd::CopyText(stPara.user, "admin");
        return stPara;
    }

    // Runs the worker in this thread and returns its console text.
    static std::string Load(UPDATE_PARA_S stPara, const std::string& input = {}) {
        const upd::test::StdinBytes in(input);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_LoadUpdate(&stPara), nullptr);
        return testing::internal::GetCapturedStdout();
    }

    // The journal's calls of the tools that stop the services, in order.
    static std::vector<std::vector<std::string>> ServiceCalls() {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : upd::test::DeviceJournal()) {
            const std::string tool = call.Str("tool");
            if (tool == "mt" || tool == "killall" || tool == "pg_ctl") out.push_back(call.argv);
        }
        return out;
    }

    upd::SleepFn saved_ = nullptr;
};

const std::vector<std::vector<std::string>> kStopped = {
    {"mt",      "boardagent", "set", "smart", "stop"},
    {"killall",  "daemon",        "core"},
    {"pg_ctl", "stop",    "-D", "/var/fs_disk/database", "-m", "fast"},
    {"killall",         "postgres"             },
};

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
    const std::vector<RawEntry> none(9, RawEntry{"", 0, 0, 0});
    auto with = [](std::vector<RawEntry> entries, size_t at, RawEntry entry) {
        if (entries.size() <= at) entries.resize(at + 1, RawEntry{"", 0, 0, 0});
        entries[at] = std::move(entry);
        return entries;
    };
    const auto kernel = upd::test::BootLoaderAndKernel();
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
        UPDATE_ResetStatus();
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
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_TRUE(ServiceCalls().empty());
    }
}

TEST_F(Worker, VerifyOnlyWithBadChecksumCleansUp) {
    DevicePackage pkg;
    pkg.badCrc = true;
    (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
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

TEST_F(Worker, TftpStopsTheServicesBeforeTheFetch) {
    DevicePackage pkg;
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
    EXPECT_EQ(tools, (std::vector<std::string>{"mt", "killall", "pg_ctl", "killall", "tftp"}));
    EXPECT_EQ(ServiceCalls(), kStopped);
    EXPECT_TRUE(ReadText("/tmp/Program.bin").has_value()) << "a failed run removes nothing";
}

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
        UPDATE_ResetStatus();
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", c.pkg);
        const std::string console = Load(LocalRequest());
        EXPECT_TRUE(console.ends_with(c.pszEnd)) << console;
        EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
    }
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_EQ(g_bServicesStopped, 0);
}

// A run that would install nothing fails before the services stop: no
// success, no progress 100, no update record.
TEST_F(Worker, AllRunOnAPackageWithoutItsComponentsFails) {
    using upd::test::RawEntry;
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
        UPDATE_ResetStatus();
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
    ASSERT_GE(calls.size(), kStopped.size());
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + kStopped.size()), kStopped);
    const auto services = ServiceCalls();
    for (auto it = services.begin() + kStopped.size(); it != services.end(); ++it)
        EXPECT_TRUE(it->size() == 3 && (*it)[1] == "-9" && (*it)[2].starts_with("jffs2_gcd_mtd"))
            << "only the file system's collectors are stopped later: "
            << testing::PrintToString(*it);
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

    const std::string failed = Load(stPara);
    EXPECT_TRUE(
        failed.ends_with("\nFailed to update main env\nfailed to update back env iRet -2.\n"))
        << failed;
    EXPECT_EQ(g_stStatus.iErrCode, -1);
    EXPECT_TRUE(ServiceCalls().empty()) << "nothing installed";

    ASSERT_TRUE(upd::test::WriteText(kStore, kOld));
    UPDATE_ResetStatus();
    const std::string console = Load(stPara);
    EXPECT_EQ(ReadText(kStore), kNew);
    const size_t uFixed = console.find("\nsuccess to update env\n");
    EXPECT_NE(uFixed, std::string::npos) << console;
    EXPECT_LT(uFixed, console.find("update uImage......\n")) << console;
    EXPECT_TRUE(console.ends_with("done!\n")) << console;
    EXPECT_EQ(g_stStatus.iErrCode, 0);
}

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
        UPDATE_ResetStatus();
        UPDATE_PARA_S stPara = LocalRequest();
        stPara.UpdateType = c.usType;
        stPara.CheckFlag = 1;  // stop before any installation
        const std::string console = Load(stPara, c.pszInput);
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

// The early relaunch, up to the hand-over.
class Relaunch : public Worker {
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
        UPDATE_ResetStatus();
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
        UPDATE_ResetStatus();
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

}  // namespace
