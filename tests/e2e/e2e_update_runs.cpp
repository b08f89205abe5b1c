// Whole package updates of the real updater in a simulated NAND device:
// fetched by TFTP or FTP or taken from a directory, handed over to the
// updater the package carries or installed by the running one, refused or
// forced.  Each run is checked by its console, log records, tool calls,
// progress values, the files it leaves and, through the audit, the flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_devcap.h"
#include "update_runs.h"

namespace {

using namespace upd::test::runs;  // the fixture and its expectations

TEST_F(E2eUpdateRuns, TftpRunHandsOverToTheCarriedUpdater) {
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    const UpdateRun run = Update({"-tftp", "127.0.0.1", "all"}, {}, {}, {"--serve", "tftp"});

    EXPECT_EQ(run.console,
              "Start update process: " + std::string(kUpdater) +
                  " -tftp 127.0.0.1 all \nBegin to start watch!\nloading Program.bin....\n"
                  "done!\nsub image count 9\n" +
                  kVersionLine +
                  "after encode, szUpdatePara: all  -w\n"
                  "Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/' "
                  "all  -w -loop)\n"
                  "Start update process: update -local /tmp/ all -w -loop \n"
                  "Begin to start watch!\nsub image count 9\n" +
                  kVersionLine + upd::test::kNoDevcapReport + GcKills() +
                  Installation("/tmp//Program.bin") +
                  "done!\nupdate all success!\ndone!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.after, "busybox\nmemupdate\nupdate.lock\nupdate_rate.log\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);
    EXPECT_EQ(run.progress.back(), 100);

    EXPECT_TRUE(InOrder(
        {"Start update process: " + std::string(kUpdater) + " -tftp 127.0.0.1 all ",
         "TransType:0, UpdateType:227, ForceFlag:0, remote:127.0.0.1, user:admin",
         "loading cmd: mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin '127.0.0.1' "
         "-b 8192 2>>/var/log/update.log",
         "replace update ......", "create hard link /tmp//lnAll.bin success",
         "chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/' all  -w -loop",
         "Start update process: update -local /tmp/ all -w -loop ",
         "TransType:3, UpdateType:163, ForceFlag:0, remote:, user:admin", "Write flash over.",
         "update all success!", "Update success. System reboot now..."},
        run.log))
        << testing::PrintToString(run.log);

    EXPECT_EQ(Calls(), Concat<Argv>({
                           {{"pidof", kUpdater}},
                           kServicesStopped,
                           { {"tftp", "-g", "-r", "Program.bin", "-l", "/tmp/Program.bin",
                             "127.0.0.1", "-b", "8192"},
                            {"pidof", "update"}},
                           kServicesStopped,
                           GcKillCalls(),
                           WriteCalls("/tmp//Program.bin")
    }));
    ExpectInstalled(pkg);
}

TEST_F(E2eUpdateRuns, LocalPackageWithoutACarriedUpdaterIsInstalledByTheRunningOne) {
    const std::string pkg = MakePackage("pkg", {});
    const UpdateRun run = Update({"-local", pkg, "all"});
    EXPECT_EQ(run.console, "Start update process: " + std::string(kUpdater) + " -local " + pkg +
                               " all \nBegin to start watch!\nsub image count 6\n" + kVersionLine +
                               upd::test::kNoDevcapReport + GcKills() +
                               Installation(pkg + "/Program.bin") +
                               "done!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    // The running updater serves the flash writer's applets as /tmp/busybox.
    EXPECT_EQ(run.after, "busybox\nmemupdate\nupdate.lock\nupdate_rate.log\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, kOwnProgress)) << testing::PrintToString(run.progress);
    EXPECT_TRUE(InOrder({"TransType:3, UpdateType:227, ForceFlag:0, remote:, user:admin",
                         "customization length: 0.", "Write flash over."},
                        run.log))
        << testing::PrintToString(run.log);
    EXPECT_EQ(Calls(), Concat<Argv>({{{"pidof", kUpdater}},
                                     kServicesStopped,
                                     GcKillCalls(),
                                     WriteCalls(pkg + "/Program.bin")}));
    EXPECT_TRUE(upd::test::ReadText(pkg + "/Program.bin").has_value()) << "a local package stays";
    ExpectRecord();
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(true);
}

// Where a local package lies decides what the carried updater installs from:
// one on flash (the configuration file system) is copied to
// "/tmp/Program.bin" first, since the installation rewrites flash; one on
// tmpfs is used where it is.  Either way the second name made for the
// carried updater is gone afterwards and the original package stays.
struct PlaceCase {
    const char* name;
    const char* dir;         // the package's directory in the device
    std::string relocation;  // what the first updater says of it
    const char* launch_dir;  // the directory the carried updater is given
    const char* installed;   // the package path its writes name
    const char* link;        // the second name
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

const PlaceCase kPlaceCases[] = {
    {"flash",                    "/var/runtime/pkg",
     "update file /var/runtime/pkg/Program.bin in fs 0x5941ff53 (neither 0x1021994 nor "
     "0x858458f6).\nupdate relocate /var/runtime/pkg/Program.bin -> /tmp/Program.bin\n", "/tmp",                "/tmp/Program.bin",      "/tmp/lnAll.bin"               },
    {"tmpfs",                    "/var/usb",           "",                               "/var/usb/",           "/var/usb//Program.bin", "/var/usb//lnAll.bin"          },
 // A directory named like the package is still the package's directory.
    {"tmpfsNamedLikeThePackage", "/var/Program.bin.d", "",                               "/var/Program.bin.d/",
     "/var/Program.bin.d//Program.bin",                                                                                                  "/var/Program.bin.d//lnAll.bin"},
};

class E2ePackagePlace : public E2eUpdateRuns, public testing::WithParamInterface<PlaceCase> {};

INSTANTIATE_TEST_SUITE_P(Places, E2ePackagePlace, testing::ValuesIn(kPlaceCases),
                         [](const auto& place) { return std::string(place.param.name); });

TEST_P(E2ePackagePlace, HandOverFromWhereThePackageLies) {
    const PlaceCase& c = GetParam();
    const std::string dir = c.dir;
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    const UpdateRun run =
        Update({"-local", dir, "all"},
               "mkdir -p " + dir + "; cp " + pkg + "/Program.bin " + dir + "; ", dir);

    EXPECT_EQ(run.console,
              "Start update process: " + std::string(kUpdater) + " -local " + dir +
                  " all \nBegin to start watch!\nsub image count 9\n" + kVersionLine +
                  "after encode, szUpdatePara: all  -w\n" + c.relocation +
                  "Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local '" +
                  c.launch_dir + "' all  -w -loop)\nStart update process: update -local " +
                  c.launch_dir + " all -w -loop \nBegin to start watch!\nsub image count 9\n" +
                  kVersionLine + upd::test::kNoDevcapReport + GcKills() +
                  Installation(c.installed) +
                  "done!\nupdate all success!\ndone!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    // Both updaters remove "/tmp/Program.bin" at their ends; the package
    // stays in its own directory, without the second name.
    EXPECT_EQ(run.after, "/tmp:\nbusybox\nmemupdate\nupdate.lock\nupdate_rate.log\n\n" + dir +
                             ":\nProgram.bin\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);

    EXPECT_TRUE(InOrder(
        {"TransType:3, UpdateType:227, ForceFlag:0, remote:, user:admin", "replace update ......",
         "create hard link " + std::string(c.link) + " success",
         "chmod +x /tmp/busybox;/tmp/busybox update -local '" + std::string(c.launch_dir) +
             "' all  -w -loop",
         "TransType:3, UpdateType:163, ForceFlag:0, remote:, user:admin", "Write flash over.",
         "update all success!", "Update success. System reboot now..."},
        run.log))
        << testing::PrintToString(run.log);
    for (const auto& line : run.log)
        EXPECT_EQ(line.find("failed to rename"), std::string::npos) << line;
    // The records of the package's second name are the module's that does it.
    EXPECT_TRUE(
        std::regex_search(run.raw_log, std::regex(R"(\[update_comm \d+\]create hard link )")))
        << run.raw_log;

    EXPECT_EQ(Calls(), Concat<Argv>({{{"pidof", kUpdater}},
                                     kServicesStopped,
                                     {{"pidof", "update"}},
                                     kServicesStopped,
                                     GcKillCalls(),
                                     WriteCalls(c.installed)}));
    ExpectInstalled(pkg);
}

// Versions are checked unless forced; the board always.
TEST_F(E2eUpdateRuns, RefusedPackagesAndTheirForcedForms) {
    Package older;
    older.pub = "B1014P01";
    older.inner = "SIMNVR7N128B1014P01";
    Package other;
    other.board = "OTHER-BOARD";
    const struct {
        const char* dir;
        Package pkg;
        bool forced;
        const char* refusal;  // nullptr: installed
        int status;
    } kCases[] = {
  // one device: the installing case comes last
        {"older",              older, false,
         "Local version bigger than or equal as update version, not need update!\n", 254},
        {"other_board",        other, false, "Board type is not compatible.\n",      253},
        {"other_board_forced", other, true,  "Board type is not compatible.\n",      253},
        {"older_forced",       older, true,  nullptr,                                0  },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dir);
        const std::string pkg = MakePackage(c.dir, c.pkg);
        const UpdateRun run = Update(c.forced ? Argv{"-local", pkg, "all", "-f", "-w"}
                                              : Argv{"-local", pkg, "all", "-w"});
        EXPECT_EQ(run.status, c.status) << run.console << run.device.err;
        if (c.refusal == nullptr) {
            EXPECT_TRUE(run.console.ends_with(Installation(pkg + "/Program.bin") + "done!\n"))
                << run.console;
            EXPECT_EQ(Audit(pkg).out, kAuditMatch);
            EXPECT_EQ(run.progress.back(), 100);
        } else {
            EXPECT_TRUE(run.console.ends_with(
                std::string(c.refusal) + "check update valid failed.\nerr:" +
                std::to_string(c.status - 256) + "!\nUpdate failed. System reboot soon...\n"))
                << run.console;
            EXPECT_EQ(Audit(pkg).status, 1);
            ExpectNothingWritten();
            EXPECT_EQ(run.after, "memupdate\npsResult\nupdate.lock\nupdate_rate.log\nrate=101\n");
        }
        EXPECT_TRUE(device_.Violations().empty());
    }
}

// While the carried updater installs, the first updater's own rate stays at
// 20; its watch counts the carried updater's progress in the progress file.
// Here each flash write takes 250 s of device time (the device's nandwrite
// sleeps first): the installation outlasts the watch's 600 polls without a
// rise of its own, and every step of it comes well within them.
TEST_F(E2eUpdateRuns, WatchFollowsTheCarriedUpdatersProgress) {
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    const std::string slow_writes =
        "mkdir -p /var/slow && mv /usr/sbin/nandwrite /var/slow/nandwrite && "
        "printf '#!/bin/sh\\nsleep 250\\nexec /var/slow/nandwrite \"$@\"\\n' "
        ">/usr/sbin/nandwrite && chmod +x /usr/sbin/nandwrite; ";
    const UpdateRun run =
        Update({"-local", pkg, "all"}, slow_writes, {}, {"--sleep-scale", "0.005"});
    EXPECT_EQ(run.status, 0) << run.console << run.device.err;
    EXPECT_TRUE(
        run.console.ends_with("Write flash over.\ndone!\nupdate all success!\ndone!\n"
                              "Update success. System reboot now..."))
        << run.console;
    EXPECT_EQ(run.console.find("Update failed"), std::string::npos) << run.console;
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);
    // The writes did take their time: more than the watch would wait at 20.
    int64_t slept_ms = 0;
    for (const auto& e : device_.Events())
        if (e.Str("event") == "end") slept_ms = e.Int("v_ms") - e.Int("t_ms");
    EXPECT_GT(slept_ms, 700 * 1000) << "device time skipped by the sleeps";
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(true);
}

// A line end inside the package's inner version adds no line of its own
// to the update record.
TEST_F(E2eUpdateRuns, RecordKeepsItsLinesWhateverThePackageSays) {
    const std::string pkg = MakePackage("pkg", {});
    std::string bytes = upd::test::ReadText(pkg + "/Program.bin").value_or("");
    ASSERT_EQ(bytes.substr(0, 6), "SIMNVR");
    bytes[5] = '\n';  // the head is not part of the checksum
    ASSERT_TRUE(upd::test::WriteText(pkg + "/Program.bin", bytes));
    const UpdateRun run = Update({"-local", pkg, "all", "-w"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string record = device_.ReadState("runtime/log/update_record.log");
    const std::string versions = "Previous Verion: SIMNVR7N128B1015P01\nUpgraded Verion: SIMNV\n";
    EXPECT_EQ(record.substr(0, versions.size()), versions) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3) << record;
}

// Words this updater does not know go to the carried updater, each as the
// same single word, run by no shell.  That one knows them no better: it
// names them, in the form that shows where each word begins and ends, and
// hands nothing on again.
TEST_F(E2eUpdateRuns, UnknownWordsReachTheCarriedUpdaterAsTheyAre) {
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    const UpdateRun run =
        Update({"-local", pkg, "all", ";touch /x", "$(id)", "a b", "`touch y`"}, "cd /tmp; ", "/");
    const std::string launch = "chmod +x /tmp/busybox;/tmp/busybox update -local '" + pkg +
                               "/' all ';touch /x' '$(id)' 'a b' '`touch y`' -loop";
    EXPECT_EQ(run.console, "sub image count 9\nLaunch update cmd (" + launch +
                               ")\nunknown words: ';touch /x' '$(id)' 'a b' '`touch y`'\n"
                               "Launch update cmd (" +
                               launch + ") failed\n")
        << run.device.err;
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.after.find("\nx\n"), std::string::npos) << run.after;
    EXPECT_EQ(run.after.find("\ny\n"), std::string::npos) << run.after;
    EXPECT_TRUE(Calls().empty());
    ExpectNothingWritten();
    ExpectRebooted(false);
}

// A password with blanks, quotes and shell words reaches the FTP server
// as it is and is left nowhere.
TEST_F(E2eUpdateRuns, FtpWithHostileCredentials) {
    const std::string user = "nvr'\";$(id)`id`";
    const std::string password = "p w;'\"$(id)`id` x";
    const std::string pkg = MakePackage("pkg", {});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    std::string excluded;  // the test's own binary holds the password
    for (const std::string& name : HostShownUnderTmp()) {
        excluded += " --exclude-dir=" + upd::ShellQuote(name);
    }
    const UpdateRun run =
        Update({"-ftp", "127.0.0.1", "-u", user, "-p", password, "all", "-w"}, {},
               ">/dev/null; grep -rlF" + excluded + " -e \"$7\" /tmp /var /.devsim/journal",
               {"--serve", "ftp", "--ftp-user=" + user, "--ftp-password=" + password});
    EXPECT_EQ(run.status, 0) << run.console << run.device.err;
    EXPECT_TRUE(run.console.starts_with(
        "Start update process: " + std::string(kUpdater) + " -ftp 127.0.0.1 -u " + user +
        " -p all -w \nBegin to start watch!\nloading Program.bin....\ndone!\n"))
        << run.console;
    EXPECT_EQ(run.console.find(password), std::string::npos);
    // No file under /tmp or /var, nor the journal, holds the password.
    EXPECT_EQ(run.after, "rate=100\n");
    EXPECT_TRUE(InOrder({"loading cmd: mkdir -p /tmp;ftpget -u 'nvr'\\''\";$(id)`id`' -p *** "
                         "'127.0.0.1' /tmp/Program.bin 'Program.bin' 2>>/var/log/update.log"},
                        run.log))
        << testing::PrintToString(run.log);
    for (const auto& line : run.log) EXPECT_EQ(line.find(password), std::string::npos) << line;
    for (const auto& call : device_.Journal()) EXPECT_EQ(call.line.find("p w"), std::string::npos);
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(false);
}

}  // namespace
