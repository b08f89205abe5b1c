// A boot loader update on a product baseline re-seals both environment
// copies before it writes anything else; a power cut at any point of it
// leaves one copy that a boot loader accepts.  The copies are made, and the
// re-sealed ones read, by the boot loader project's own host tools where
// they are installed.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../front/device_package.h"
#include "env_image.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DevicePackage;
using upd::test::DeviceRun;
using upd::test::EnvSealed;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr size_t kPart = 0x80000;
constexpr size_t kOld = UPDATE_ENV_SIZE_OLD;
constexpr size_t kNew = UPDATE_ENV_SIZE_NEW;

const char* const kBaselineVersion =
    "PUB:B1015P01\nNEW:B1015P01\nINN:KWTDM614J207S05N128B1015P01\nBUILD:2024-05-06 12:00:00\n";
const char* const kVars =
    "bootcmd=nand read 0x82000000 0x400000 0x800000; bootm\nbootdelay=1\n"
    "ethaddr=02:00:00:00:00:01\n";

bool HaveTools() {
    return std::filesystem::exists("/usr/bin/mkenvimage") &&
           std::filesystem::exists("/usr/bin/fw_printenv");
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// fw_printenv's reading of one copy held in a plain file, at that size.
DeviceRun PrintEnv(const TempDir& dir, const std::string& image, size_t size) {
    const std::string config = dir.file("fw_env.config");
    // The tool takes the size in hexadecimal only.
    std::ofstream(config) << image << " 0x0 0x" << std::hex << size << "\n";
    return upd::test::RunProgram({"/usr/bin/fw_printenv", "-c", config});
}

class EnvReseal : public testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTools()) GTEST_SKIP() << "u-boot-tools (mkenvimage, fw_printenv) not installed";
        std::ofstream(dir_.file("vars.txt")) << kVars;
        const DeviceRun made =
            upd::test::RunProgram({"/usr/bin/mkenvimage", "-s", std::to_string(kOld), "-o",
                                   dir_.file("env.bin"), dir_.file("vars.txt")});
        ASSERT_EQ(made.status, 0) << made.err;
        copy_ = FileBytes(dir_.file("env.bin"));
        ASSERT_EQ(copy_.size(), kPart);
        // The backup differs from the main copy, so that a mix-up shows.
        backup_ = copy_;
        backup_[kPart - 1] = '\x42';
        backup_ = upd::test::SealEnv(backup_, kOld);
    }

    // A baseline device with an old boot loader and both copies on flash,
    // and a package carrying a boot loader for image version pub.
    SimDevice Device(const std::vector<std::string>& knobs, const std::string& pub) const {
        std::vector<std::string> opts = {"--sleep-scale",  "0.05",        "--version",
                                         kBaselineVersion, "--uboot-rev", "UB57.01"};
        opts.insert(opts.end(), knobs.begin(), knobs.end());
        std::filesystem::remove_all(dir_.file("device"));
        SimDevice dev(dir_, opts);
        if (!dev.created()) return dev;
        dev.Program("mtd2", 0, copy_);
        dev.Program("mtd7", 0, backup_);
        DevicePackage pkg;
        pkg.pub = pub;
        pkg.entries = {
            {"uboot", 4096, 4096, 0}
        };
        pkg.payload = upd::test::PatternBytes(4096 + 4096, 3);
        (void)upd::test::WritePackage(dir_.file("Program.bin"), pkg);
        return dev;
    }

    DeviceRun UpdateBootLoader(const SimDevice& dev) const {
        SimDevice::RunOptions run;
        run.input = "y\r";
        return dev.Sh(std::string(kUpdater) + " -local " + dir_.path().string() + " u-boot -w",
                      run);
    }

    TempDir dir_;
    std::string copy_, backup_;
};

TEST_F(EnvReseal, BootLoaderUpdateResealsBothCopiesForItsRegion) {
    const struct {
        const char* pszPub;
        size_t ulSize;
    } cases[] = {
        {"B1022P15", kNew},
        {"B1021P00", kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPub);
        const SimDevice dev = Device({}, c.pszPub);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const DeviceRun run = UpdateBootLoader(dev);
        EXPECT_NE(run.out.find("success to update envcrc bakenvcrc."), std::string::npos)
            << run.out << run.err;
        const struct {
            const char* pszNode;
            const std::string& before;
        } copies[] = {
            {"mtd2", copy_  },
            {"mtd7", backup_},
        };
        for (const auto& copy : copies) {
            SCOPED_TRACE(copy.pszNode);
            const std::string after = dev.Dump(copy.pszNode);
            EXPECT_TRUE(after.substr(4) == copy.before.substr(4)) << "the data changed";
            EXPECT_TRUE(EnvSealed(after, c.ulSize));
            std::ofstream(dir_.file("dump.bin"), std::ios::binary) << after;
            const DeviceRun read = PrintEnv(dir_, dir_.file("dump.bin"), c.ulSize);
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.out, kVars);
        }
        EXPECT_TRUE(dev.Violations().empty());
    }
}

// A copy that a boot loader of either generation accepts.
bool Accepted(const std::string& copy) {
    return EnvSealed(copy, kOld) || EnvSealed(copy, kNew);
}

TEST_F(EnvReseal, PowerCutAtEveryStepLeavesOneSealedCopy) {
    // The re-seal at 128 KiB runs four flash operations before the boot
    // loader is written: erase and write of the main copy, then the backup.
    // A write cut after 16 bytes leaves variables unwritten.  The fifth
    // operation is the boot loader erase of a flash applet: only the applet
    // is cut, and the updater reports the failure.
    const struct {
        const char* pszName;
        std::vector<std::string> knobs;
        bool bMainOk, bBackupOk;
        bool bUpdaterCut;  // else only a child of it
    } cases[] = {
        {"before the main erase",        {"--powercut-op", "1"},         true,  true,  true },
        {"before the main write",        {"--powercut-op", "2"},         false, true,  true },
        {"inside the main write",        {"--powercut-after", "16"},     false, true,  true },
        {"before the backup erase",      {"--powercut-op", "3"},         true,  true,  true },
        {"before the backup write",      {"--powercut-op", "4"},         true,  false, true },
        {"inside the backup write",      {"--powercut-after", "131088"}, true,  false, true },
        {"before the boot loader write", {"--powercut-op", "5"},         true,  true,  false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const SimDevice dev = Device(c.knobs, "B1022P15");
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const DeviceRun run = UpdateBootLoader(dev);
        // A cut updater ends the shell with SIGKILL's status.
        EXPECT_EQ(run.status == 128 + SIGKILL, c.bUpdaterCut) << run.out << run.err;
        const std::string main = dev.Dump("mtd2");
        const std::string backup = dev.Dump("mtd7");
        EXPECT_TRUE(Accepted(main) || Accepted(backup));
        EXPECT_EQ(Accepted(main), c.bMainOk);
        EXPECT_EQ(Accepted(backup), c.bBackupOk);
    }
}

}  // namespace
