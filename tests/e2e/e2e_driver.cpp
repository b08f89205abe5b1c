// The driver of the real updater in simulated devices: the rows of its
// failure table that end before or without an installation, and the
// verify-only run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_package.h"
#include "file_text.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DevicePackage;
using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;

class E2eDriver : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(device_.created()) << device_.creation().err; }

    // The package directory, shown inside the device at the same path.
    std::string PackageDir(const DevicePackage& pkg) const {
        (void)upd::test::WritePackage(dir_.file("Program.bin"), pkg);
        return dir_.path().string();
    }

    // Runs the updater with words and, after it, shows the files it leaves.
    DeviceRun Update(const std::string& words) const {
        return device_.Sh(std::string(kUpdater) + " " + words +
                          "; echo \"status=$?\"; test -e /tmp/memupdate && echo relocated; "
                          "cat /tmp/update_rate.log 2>/dev/null && echo; "
                          "test -e /var/log/update.log && echo logged; :");
    }

    // The simulator's events of one kind ("signal", "trigger").
    [[nodiscard]] size_t Events(const std::string& kind) const { return device_.EventCount(kind); }

    TempDir dir_;
    SimDevice device_{
        dir_, {"--sleep-scale", "0.05"}
    };
};

TEST_F(E2eDriver, VerifyOnlyGoodPackageEndsWithoutReboot) {
    DevicePackage good;
    good.entries = upd::test::BootLoaderAndKernel();
    const std::string pkg = PackageDir(good);
    const DeviceRun run = Update("-local " + pkg + " all -check");
    EXPECT_EQ(run.out, "Start update process: " + std::string(kUpdater) + " -local " + pkg +
                           " all -check \nBegin to start watch!\nsub image count 4\n"
                           "Image version B1016P01 (Type 10000, Value 416010000, C 0), Board "
                           "version B1015P01 (Type 10000, Value 415010000, C 0)\n"
                           "status=0\nrelocated\nlogged\n")
        << run.err;
    EXPECT_EQ(Events("signal"), 0u);
    EXPECT_EQ(Events("trigger"), 0u);
}

TEST_F(E2eDriver, VerifyOnlyBadChecksumRemovesTheTemporaryFiles) {
    DevicePackage bad;
    bad.badCrc = true;
    const std::string pkg = PackageDir(bad);
    const DeviceRun run = Update("-local " + pkg + " all -check");
    EXPECT_TRUE(
        run.out.ends_with("update check crc failed.\nerr:-4!\n"
                          "load or update failed!err:-4\nstatus=252\nrelocated\nlogged\n"))
        << run.out << run.err;
    EXPECT_EQ(Events("signal"), 0u);
    EXPECT_TRUE(upd::test::ReadText(dir_.file("Program.bin")).has_value()) << "local: kept";
}

// The package carries only a boot loader: verify-only answers as the
// installation of "all" would, with a failure and without a reboot.
TEST_F(E2eDriver, VerifyOnlyRefusesWhatTheInstallationRefuses) {
    const std::string pkg = PackageDir(DevicePackage{});
    const DeviceRun run = Update("-local " + pkg + " all -check");
    EXPECT_TRUE(
        run.out.ends_with("the package carries none of the images asked for (uImage, "
                          "program, activex), nothing installed.\nerr:-1!\n"
                          "load or update failed!err:-1\nstatus=255\nrelocated\n"
                          "logged\n"))
        << run.out << run.err;
    EXPECT_EQ(Events("signal"), 0u);
    EXPECT_EQ(Events("trigger"), 0u);
}

TEST_F(E2eDriver, RefusedPackageRebootsEvenWithWait) {
    DevicePackage other;
    other.boards = "OTHER-BOARD";
    const std::string pkg = PackageDir(other);
    const DeviceRun run = Update("-local " + pkg + " all -w");
    EXPECT_TRUE(
        run.out.ends_with("Board type is not compatible.\ncheck update valid failed.\n"
                          "err:-3!\nUpdate failed. System reboot soon...\nstatus=253\n"
                          "relocated\n101\nlogged\n"))
        << run.out << run.err;
    EXPECT_EQ(run.out.find("Update success"), std::string::npos);
    // Signals to init sent a scaled millisecond apart may merge into one.
    EXPECT_GE(Events("signal"), 1u);
    EXPECT_EQ(Events("trigger"), 1u);
}

TEST_F(E2eDriver, BadServerAddressEndsTheRun) {
    const DeviceRun run = Update("-tftp 1.2.3 all");
    EXPECT_EQ(run.out, "Start update process: " + std::string(kUpdater) +
                           " -tftp 1.2.3 all \nip address  error(i)\ninvalid remote address: "
                           "1.2.3\nstatus=255\nrelocated\nlogged\n");
    EXPECT_EQ(Events("signal"), 0u);
    for (const auto& call : device_.Journal()) EXPECT_NE(call.Str("tool"), "tftp") << call.line;
}

TEST_F(E2eDriver, SecondUpdaterIsRefused) {
    // Started by its name from the search path, as on a device, next to
    // another process of that name (bash's "exec -a" names it) that the
    // test starts and ends by its id.
    const std::string script = "PATH=$(dirname " + std::string(kUpdater) +
                               "):$PATH; "
                               "(exec -a update /bin/sh -c 'sleep 100000; :') & P=$!; " +
                               upd::test::ShellAwait("pidof update >/dev/null") +
                               "update -local /tmp all; echo \"status=$?\"; kill -9 $P; "
                               "test -e /var/log/update.log && echo logged; :";
    const DeviceRun run = device_.Run({"/bin/bash", "-c", script});
    EXPECT_EQ(run.out, "Update is running, please wait.\nstatus=255\n") << run.err;
    EXPECT_EQ(Events("signal"), 0u);
}

TEST_F(E2eDriver, UnknownWordsWithoutACarriedUpdater) {
    const std::string pkg = PackageDir(DevicePackage{});
    const DeviceRun run = Update("-local " + pkg + " all -web x");
    EXPECT_EQ(run.out,
              "sub image count 1\nunknown words: -web x\nRelocateUpdate failed.\nstatus=255\n101\n")
        << run.err;
    EXPECT_EQ(Events("signal"), 0u);
}

// A value cut to its field would fetch or install something else: refused
// with the word that takes it, before anything is fetched or moved.
TEST_F(E2eDriver, ValueLongerThanItsFieldIsRefusedBeforeAnything) {
    const struct {
        std::string words;
        std::string message;
    } kCases[] = {
        {"-local /" + std::string(600,          'd') + " all",
         "value of -local too long (601 characters, at most 499)\n"},
        {"-ftp 127.0.0.1 -p " + std::string(40, 'p') + " all",
         "value of -p too long (40 characters, at most 31)\n"      },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        const DeviceRun run = Update(c.words);
        EXPECT_EQ(run.out, c.message + "status=255\n") << run.err;
    }
    EXPECT_TRUE(device_.Journal().empty());
    EXPECT_EQ(Events("signal"), 0u);
}

// Unknown words that, with the request's own in front ("all -w "), do not
// fit the 512 bytes handed to the carried updater: it is not launched.
TEST_F(E2eDriver, RelaunchWordsThatDoNotFitAreNotHandedOn) {
    const std::vector<unsigned char> updater = upd::test::ReadFile(kUpdater);
    DevicePackage carrying;
    carrying.entries.assign(9, {"", 0, 0, 0});
    carrying.entries[0] = {"uImage", 16, 4096, 0};
    carrying.entries[8] = {"update", static_cast<uint32_t>(updater.size()), 4096 + 64, 0};
    carrying.payload.insert(carrying.payload.end(), updater.begin(), updater.end());
    const std::string pkg = PackageDir(carrying);
    const DeviceRun run = Update("-local " + pkg + " all -w " + std::string(505, 'x'));
    EXPECT_EQ(run.out,
              "sub image count 9\nrelaunch words do not fit in 512 bytes\nstatus=255\n101\n")
        << run.err;
    EXPECT_EQ(Events("signal"), 0u);
    EXPECT_TRUE(device_.Journal().empty());
}

// Started from a path of more than 63 characters, the updater cannot tell
// where it runs from and does not move to /tmp: the run ends before the
// log, and the device reboots as after any failed relocation.
TEST_F(E2eDriver, PathTooLongToReadBackEndsTheRunWithTheReboot) {
    DevicePackage good;
    good.entries = upd::test::BootLoaderAndKernel();
    const std::string pkg = PackageDir(good);
    const std::string dir = "/tmp/" + std::string(52, 'd');  // its "update": 64 characters
    const DeviceRun run = device_.Sh("mkdir -p " + dir + " && cp " + kUpdater + " " + dir +
                                     "/update && " + dir + "/update -local " + pkg +
                                     " all -w; echo \"status=$?\"; "
                                     "test -e /tmp/memupdate && echo relocated; "
                                     "test -e /var/log/update.log && echo logged; :");
    EXPECT_EQ(run.out, "read update link failed, error: File name too long\nstatus=255\n")
        << run.err;
    EXPECT_GE(Events("signal"), 1u);
    EXPECT_EQ(Events("trigger"), 1u);
    EXPECT_TRUE(device_.Journal().empty()) << "nothing fetched or written";
    EXPECT_TRUE(upd::test::ReadText(dir_.file("Program.bin")).has_value());
}

}  // namespace
