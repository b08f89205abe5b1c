// Whole "all" updates of OEM packages in a simulated NAND device: the
// package carries its updater, the boot logo and the OEM archive that
// pkgtool made of a directory.  The console, the device's store and
// pkgtool's audit tell whether the customisation was applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "manifest_package.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;
// The stored copy is compared byte for byte with this text, so its CRLF line ends must survive
// packing and installation.
constexpr const char* kCfg = "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:DE\r\n$$\r\n";
// Update() puts this text between single quotes in a shell command, so it must not contain one.
// Its CurLanguage and SupportLanguage values return in the console line that the first test looks
// for.
constexpr const char* kDevcap =
    "<?xml version=\"1.0\"?>\n<DevCap><UI><ACustomCfg SupportLanguage=\"3,0,0,0\"/>"
    "<CurLanguage>1</CurLanguage></UI></DevCap>\n";

// SetUp lays out the package's sources, which a test may then change. MakePackage packs and serves
// them as they are at that moment, so changes must come before it; Update then installs the
// package and Audit compares it with the device's state.
class E2eOemUpdate : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.created()) << device_.creation().err;
        const std::string parts = dir_.file("parts");
        fs::create_directories(parts + "/oem/extra");
        upd::test::WriteFile(parts + "/uImage", upd::test::PatternBytes(20000, 1));
        // 40960 bytes are 20 pages of 2048, and the activex image's 8192 are 4; the NAND updater
        // refuses a program image that isn't whole pages.
        upd::test::WriteFile(parts + "/program.img", upd::test::PatternBytes(40960, 2));
        upd::test::WriteFile(parts + "/activex.img", upd::test::PatternBytes(8192, 3));
        upd::test::WriteFile(parts + "/bootlogo_non.gz", upd::test::PatternBytes(3000, 4));
        fs::copy_file(kUpdater, parts + "/update");
        ASSERT_TRUE(upd::test::WriteText(parts + "/oem/cfginfo.txt", kCfg));
        ASSERT_TRUE(upd::test::WriteText(parts + "/oem/manuinfo.txt",
                                         "PRODUCT:OEM-8\nMAC_ADDRESS:0a:0b:0c:0d:0e:0f\n"));
        // This logo shares its name with the package's own but differs in size and pattern, so the
        // stored file tells which of the two was kept.
        upd::test::WriteFile(parts + "/oem/bootlogo_non.gz", upd::test::PatternBytes(5000, 5));
        upd::test::WriteFile(parts + "/oem/res.zip", upd::test::PatternBytes(30000, 6));
        ASSERT_TRUE(upd::test::WriteText(parts + "/oem/extra/readme.txt", "kept in the archive\n"));
    }

    // Builds the package and serves it to the device's TFTP server.
    void MakePackage() const {
        upd::test::Manifest manifest;
        manifest.field1 = "01";
        // File names are relative to the manifest's directory, parts. The last entry names a
        // directory, which pkgtool turns into the OEM archive.
        manifest.components = {"kernel uImage 0x0 uImage",
                               "program program.img 0x0 program.img",
                               "activex activex.img 0x0 activex.img",
                               "logo_non bootlogo_non.gz",
                               "updater update",
                               "oem oem"};
        const DeviceRun made = upd::test::MakeManifestPackage(kPkgtool, dir_.file("parts/manifest"),
                                                              manifest, package_);
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(device_.Devsim("serve", {package_}).status, 0);
    }

    // "update -tftp 127.0.0.1 all -wait" with the capability file in place.
    [[nodiscard]] DeviceRun Update() const {
        SimDevice::RunOptions opts;
        opts.run_options = {"--serve", "tftp"};
        // The capability file is written first in the same command, because the updater reads the
        // language settings from it. The updater runs last, so the returned status is its own, and
        // its input is /dev/null, so it can't wait for an answer.
        return device_.Sh(std::string("mkdir -p /var/runtime/log /var/devcap; printf '%s' '") +
                              kDevcap + "' >/var/devcap/devcap.xml; " + kUpdater +
                              " -tftp 127.0.0.1 all -wait </dev/null",
                          opts);
    }

    // Runs pkgtool outside the device, on the device's state directory. The status is 0 when
    // everything matches and 1 when, as in the second test, the customisation wasn't applied.
    [[nodiscard]] DeviceRun Audit() const {
        return upd::test::RunProgram({kPkgtool, "audit", package_, "--device", device_.state()});
    }

    // The order of these members matters: package_ and device_ are initialised from dir_, and the
    // device is destroyed before its directory.
    TempDir dir_;
    std::string package_ = dir_.file("Program.bin");
    SimDevice device_{
        dir_, {"--updater", kUpdater, "--sleep-scale", "0.05"}
    };
};

TEST_F(E2eOemUpdate, TheWholeUpdateAppliesTheCustomisation) {
    MakePackage();
    const DeviceRun run = Update();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Get xml language default:1, support:3,0,0,0.\n"), std::string::npos);
    EXPECT_NE(run.out.find("update all success!\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("not applied"), std::string::npos) << run.out;

    EXPECT_EQ(device_.ReadState("kept/loadtools/CfgInfo"), kCfg);
    // The archive's PRODUCT line is kept as it stands, while its MAC address gives way to the
    // device's own, written with "=" instead of ":".
    EXPECT_EQ(device_.ReadState("kept/loadtools/ManuInfo"),
              "PRODUCT:OEM-8\nMAC_ADDRESS=02:00:00:00:00:01\n");
    // Size 5000 and salt 5 are those of the archive's logo; the package's own has 3000 bytes and
    // salt 4.
    const auto logo = upd::test::PatternBytes(5000, 5);
    EXPECT_EQ(device_.ReadState("kept/flash_tool/bootlogo_non.gz"),
              std::string(logo.begin(), logo.end()));
    // Reads the same entry through the simulator's command as well as from its state files, so
    // both views must agree.
    EXPECT_EQ(device_.Devsim("kept", {"loadtools", "CfgInfo"}).out, kCfg);

    const DeviceRun audit = Audit();
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
    EXPECT_NE(audit.out.find("oem      store      customisation applied\n"), std::string::npos)
        << audit.out;

    const DeviceRun shown = upd::test::RunProgram({kPkgtool, "show", package_});
    // The seven entries are five files and the directories oem and oem/extra. The readme's 20
    // bytes include its newline.
    for (const char* line : {"oem archive     7 entries\n", "  oem/cfginfo.txt  ",
                             "  oem/extra/readme.txt  20 bytes\n"}) {
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    }
}

TEST_F(E2eOemUpdate, WhatIsNotAppliedIsReportedAndAudited) {
    // A link out of the archive's directory, and a resource store that fails.
    fs::remove(dir_.file("parts/oem/cfginfo.txt"));
    // The ordinary file has to be removed first, since a link can't be created over an existing
    // path.
    fs::create_symlink("/etc/passwd", dir_.file("parts/oem/cfginfo.txt"));
    MakePackage();
    // The failure is tied to this one argument, so other flash_tool calls still go through.
    ASSERT_EQ(device_.Devsim("fail", {"flash_tool", "always", "--arg", "/tmp/res_compress.tar.gz"})
                  .status,
              0);
    const DeviceRun run = Update();
    // The components are written all the same.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("update all success!\nupdate oem customisation not applied: archive "
                           "entries refused: 1, res.zip not stored\n"),
              std::string::npos)
        << run.out;
    // A missing entry passes too; what must not appear is the content of the file that the link
    // points to.
    EXPECT_EQ(device_.ReadState("kept/loadtools/CfgInfo").find("root:"), std::string::npos);

    const DeviceRun audit = Audit();
    // The audit fails although the update exited with 0, so a customisation that was left out
    // shows in its status and not in the updater's.
    EXPECT_EQ(audit.status, 1) << audit.out << audit.err;
    EXPECT_NE(audit.out.find("kernel   mtd4       match: 20000 bytes from 0x0\n"),
              std::string::npos)
        << audit.out;
    EXPECT_NE(audit.out.find("oem      store      customisation not applied: oem/cfginfo.txt "
                             "refused, res.zip not stored\n"),
              std::string::npos)
        << audit.out;
}

// A device whose kernel reports no MAC address keeps the archive's line;
// its other identity lines are its own.
TEST_F(E2eOemUpdate, AnIdentityTheDeviceLacksKeepsTheArchivesLine) {
    // Replaces the device's identity data with a version that has serial numbers but no MAC
    // address; it must be in place before the update reads it.
    ASSERT_TRUE(upd::test::WriteText(
        device_.state() + "/proc_env",
        "DEVICE_SERIAL_NUMBER=SIM0000000000000007\nBOARD_SERIAL_NUMBER=SIMB000000000000007\n"));
    ASSERT_TRUE(upd::test::WriteText(dir_.file("parts/oem/manuinfo.txt"),
                                     "DEVICE_SERIAL_NUMBER:OEM1\nMAC_ADDRESS:0a:0b:0c:0d:0e:0f\n"
                                     "BOARD_SERIAL_NUMBER:OEMB\nPRODUCT:OEM-8\n"));
    MakePackage();
    const DeviceRun run = Update();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The lines keep the archive's order. The separator shows the source: "=" marks the two serial
    // numbers taken from the device, ":" the lines kept from the archive.
    EXPECT_EQ(device_.ReadState("kept/loadtools/ManuInfo"),
              "DEVICE_SERIAL_NUMBER=SIM0000000000000007\nMAC_ADDRESS:0a:0b:0c:0d:0e:0f\n"
              "BOARD_SERIAL_NUMBER=SIMB000000000000007\nPRODUCT:OEM-8\n");
    // Keeping the archive's MAC line still counts as applied, so the audit must accept it.
    EXPECT_EQ(Audit().status, 0);
}

}  // namespace
