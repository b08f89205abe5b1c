// A boot loader update on a product baseline re-seals both environment
// copies around the boot loader's write; a power cut at any point of it
// leaves the boot loader on flash a copy that it accepts.  The copies are made, and the
// re-sealed ones read, by the boot loader project's own host tools where
// they are installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "device_package.h"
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

// Both copies are written through descriptors opened O_SYNC: a write
// without it is a violation in these devices.
constexpr const char* kEnvNodes = "mtd2,mtd7";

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
        std::vector<std::string> opts = {"--sleep-scale",   "0.05",        "--version",
                                         kBaselineVersion,  "--uboot-rev", "UB57.01",
                                         "--sync-required", kEnvNodes};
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

// The boot loader that the device came with, and the one the package brings.
const std::string kOldBootLoader = "the boot loader the device came with";

// A boot loader update across a change of region size, once as the updater
// that writes it and once handed over to the updater the package carries.
struct Crossing {
    const char* pszName;
    const char* pszRev;  // the boot loader on the device: below 58 reads 512 KiB
    const char* pszPub;  // the package's, which sets the new region
    size_t ulOldSize, ulNewSize;
    bool bHandOver;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Crossing& c) {
    return os << c.pszName;
}

const Crossing kCrossings[] = {
    {"Shrinking",           "UB57.01", "B1022P15", kOld, kNew, false},
    {"Growing",             "UB60.01", "B1021P00", kNew, kOld, false},
    {"ShrinkingHandedOver", "UB57.01", "B1022P15", kOld, kNew, true },
};

class EnvResealCut : public EnvReseal, public testing::WithParamInterface<Crossing> {
  protected:
    void SetUp() override {
        EnvReseal::SetUp();
        if (IsSkipped()) return;
        const Crossing& c = GetParam();
        // Copies at the old boot loader's size; past it the partition is erased.
        const DeviceRun made =
            upd::test::RunProgram({"/usr/bin/mkenvimage", "-s", std::to_string(c.ulOldSize), "-o",
                                   dir_.file("env.bin"), dir_.file("vars.txt")});
        ASSERT_EQ(made.status, 0) << made.err;
        copy_ = FileBytes(dir_.file("env.bin"));
        copy_.resize(kPart, '\xff');
        backup_ = copy_;
        backup_[c.ulOldSize - 1] = '\x42';
        backup_ = upd::test::SealEnv(backup_, c.ulOldSize);
        newBootLoader_ = upd::test::PatternBytes(4096, 3);
        std::vector<unsigned char> payload = newBootLoader_;
        DevicePackage pkg;
        pkg.pub = c.pszPub;
        pkg.entries = {
            {"uboot", 4096, 4096, 0}
        };
        if (c.bHandOver) {
            // This updater, carried at the position after the program's four.
            const std::string self = FileBytes(kUpdater);
            pkg.entries.resize(9, {"", 0, 0, 0});
            pkg.entries[8] = {"update", static_cast<uint32_t>(self.size()), 8192, 0};
            payload.insert(payload.end(), self.begin(), self.end());
        }
        pkg.payload = payload;
        (void)upd::test::WritePackage(dir_.file("Program.bin"), pkg);
    }

    SimDevice Device(const std::vector<std::string>& knobs) const {
        std::vector<std::string> opts = {"--sleep-scale",   "0.05",        "--version",
                                         kBaselineVersion,  "--uboot-rev", GetParam().pszRev,
                                         "--sync-required", kEnvNodes};
        opts.insert(opts.end(), knobs.begin(), knobs.end());
        std::filesystem::remove_all(dir_.file("device"));
        SimDevice dev(dir_, opts);
        if (!dev.created()) return dev;
        dev.Program("mtd1", 0, kOldBootLoader);
        dev.Program("mtd2", 0, copy_);
        dev.Program("mtd7", 0, backup_);
        return dev;
    }

    DeviceRun Update(const SimDevice& dev) const {
        SimDevice::RunOptions run;
        run.input = "y\r";  // for the updater that asks
        const std::string request = GetParam().bHandOver ? " u-boot -w" : " u-boot -loop -w";
        return dev.Sh(std::string(kUpdater) + " -local " + dir_.path().string() + request, run);
    }

    // The region size that the boot loader now on flash reads; 0 when
    // neither boot loader is there whole (its partition is being rewritten).
    size_t BootLoaderRegion(const SimDevice& dev) const {
        if (dev.Dump("mtd1", 0, kOldBootLoader.size()) == kOldBootLoader)
            return GetParam().ulOldSize;
        const std::string head = dev.Dump("mtd1", 0, newBootLoader_.size());
        if (head == std::string(newBootLoader_.begin(), newBootLoader_.end()))
            return GetParam().ulNewSize;
        return 0;
    }

    // A copy, main or backup, that the boot loader reads at its region size:
    // its CRC word matches and its variables are those it held.
    bool HasCopyAt(const SimDevice& dev, size_t ulSize) const {
        const std::string main = dev.Dump("mtd2");
        const std::string backup = dev.Dump("mtd7");
        return (EnvSealed(main, ulSize) &&
                main.substr(4, ulSize - 4) == copy_.substr(4, ulSize - 4)) ||
               (EnvSealed(backup, ulSize) &&
                backup.substr(4, ulSize - 4) == backup_.substr(4, ulSize - 4));
    }

    std::vector<unsigned char> newBootLoader_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Uncut, the update re-seals each copy once, writes the boot loader and
// succeeds; cut before each of its flash operations in turn, the boot loader
// on flash, old or new, still has a copy at its own region size.
TEST_P(EnvResealCut, PowerCutAtEveryFlashOperationLeavesTheBootLoaderACopy) {
    const Crossing& c = GetParam();
    uint64_t ulOps = 0;
    {
        const SimDevice dev = Device({});
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const DeviceRun run = Update(dev);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Count(run.out, "success to update envcrc bakenvcrc."), 1u) << run.out;
        EXPECT_EQ(BootLoaderRegion(dev), c.ulNewSize);
        for (const char* pszNode : {"mtd2", "mtd7"}) {
            SCOPED_TRACE(pszNode);
            const std::string after = dev.Dump(pszNode);
            EXPECT_TRUE(EnvSealed(after, c.ulNewSize));
            std::ofstream(dir_.file("dump.bin"), std::ios::binary) << after;
            const DeviceRun read = PrintEnv(dir_, dir_.file("dump.bin"), c.ulNewSize);
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.out, kVars);
        }
        EXPECT_TRUE(dev.Violations().empty());
        ulOps = dev.FlashOps();
    }
    // Each copy's erase and write, the boot loader's erase of six blocks
    // and its write: a handover adds none.
    EXPECT_EQ(ulOps, 2u + 2u + 6u + 1u);
    // Before each operation, then 16 bytes into each write: the backup
    // copy's, the boot loader's (two pages) and the main copy's.
    std::vector<std::vector<std::string>> cuts;
    for (uint64_t n = 1; n <= ulOps; ++n) cuts.push_back({"--powercut-op", std::to_string(n)});
    for (const size_t ulBefore : {size_t{0}, c.ulNewSize, c.ulNewSize + 4096})
        cuts.push_back({"--powercut-after", std::to_string(ulBefore + 16)});
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut[0] + " " + cut[1]);
        const SimDevice dev = Device(cut);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const DeviceRun run = Update(dev);
        EXPECT_NE(run.status, 0) << run.out;
        const size_t ulRegion = BootLoaderRegion(dev);
        if (ulRegion == 0) continue;  // no boot loader to start: the write itself was cut
        EXPECT_TRUE(HasCopyAt(dev, ulRegion)) << "no copy at " << ulRegion << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Crossings, EnvResealCut, testing::ValuesIn(kCrossings),
                         [](const testing::TestParamInfo<Crossing>& row) {
                             return std::string(row.param.pszName);
                         });

// A bad block in the backup's region: nothing is erased and the boot
// loader stays as it was, with both its copies.
TEST_F(EnvReseal, BadBlockInACopyIsRefusedBeforeAnyErase) {
    for (const char* pszBad : {"mtd7:0", "mtd2:0"}) {
        SCOPED_TRACE(pszBad);
        const SimDevice dev = Device({"--bad", pszBad}, "B1022P15");
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        dev.Program("mtd1", 0, kOldBootLoader);
        const DeviceRun run = UpdateBootLoader(dev);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("has a bad block at 0x0 of /dev/"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nfailed to update back env iRet -1.\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(dev.Dump("mtd1", 0, kOldBootLoader.size()), kOldBootLoader);
        EXPECT_TRUE(dev.Dump("mtd2") == copy_);
        EXPECT_TRUE(dev.Dump("mtd7") == backup_);
    }
}

// The boot loader's write fails every time: the backup copy is put back as
// it was, so both copies are those the device came with.
TEST_F(EnvReseal, FailedBootLoaderWritePutsTheBackupBack) {
    const SimDevice dev = Device({}, "B1022P15");
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    dev.Program("mtd1", 0, kOldBootLoader);
    dev.FailTool("nandwrite", "always");
    const DeviceRun run = UpdateBootLoader(dev);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("NAND flash write final failed.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("success to update envcrc"), std::string::npos) << run.out;
    EXPECT_TRUE(dev.Dump("mtd2") == copy_);
    EXPECT_TRUE(dev.Dump("mtd7") == backup_);
    EXPECT_TRUE(dev.Violations().empty());
}

// A verify-only run writes no boot loader, so it re-seals nothing: the
// device's own boot loader keeps its copies at its region size.
TEST_F(EnvReseal, VerifyOnlyRunLeavesTheCopies) {
    const SimDevice dev = Device({}, "B1022P15");
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    SimDevice::RunOptions run;
    run.input = "y\r";
    const DeviceRun check = dev.Sh(
        std::string(kUpdater) + " -local " + dir_.path().string() + " u-boot -loop -check -w", run);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Local need to update env\n"), std::string::npos) << check.out;
    EXPECT_TRUE(dev.Dump("mtd2") == copy_);
    EXPECT_TRUE(dev.Dump("mtd7") == backup_);
}

}  // namespace
