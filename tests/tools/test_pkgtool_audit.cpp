// pkgtool audit against simulated devices whose flash was written by the
// simulator's own tools, as the updater's flash writer calls them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkgtool_run.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::PatternBytes;
using upd::test::RunPkgtool;
using upd::test::SimDevice;
using upd::test::WriteFile;
using upd::test::WriteText;

// One sub-image of the test package, in manifest (and payload) order.
struct Part {
    // Also the stem of the image's file name, the component name in the manifest and the key of
    // images_ and offsets_.
    const char* role;
    size_t length;
    uint32_t flashOffset;
};

// Common steps for the audit tests. Build makes patterned images, lists them in a manifest and has
// pkgtool create the package; NandWrite turns a role into a shell command that copies its image
// from the package to flash, WriteNand runs such commands on the device, and Audit compares device
// and package. Build comes first, because NandWrite and Bytes look the role up with at(), which
// throws for an unknown one.
class AuditTest : public ::testing::Test {
  protected:
    // Builds Program.bin from parts; offsets follow from the order.
    void Build(const std::vector<Part>& parts) {
        std::string manifest = "inner = V7.1.0.20240304\npublic = B3120P01\nboard = NVR-8CH\n";
        // Where the images are expected in the created package: the first after a 4096-byte header
        // area, the rest without gaps. With a kernel of 200000 bytes the next image starts at
        // 204096. The write commands read the package at these places, so another layout would put
        // wrong bytes on flash.
        uint64_t offset = 4096;
        unsigned salt = 1;
        for (const Part& p : parts) {
            const std::string file = std::string(p.role) + ".img";
            // A new salt for each part gives the images different bytes, so a mix-up between roles
            // shows as a difference.
            images_[p.role] = PatternBytes(p.length, salt++);
            offsets_[p.role] = offset;
            WriteFile(dir_.file(file), images_[p.role]);
            manifest += "component " + std::string(p.role) + " " + file + " " +
                        std::to_string(p.flashOffset) + "\n";
            offset += p.length;
        }
        WriteText(dir_.file("manifest.txt"), manifest);
        const auto run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // The writer's NAND command for a role: "-p" nandwrite, "-o" for the
    // program-like parts (whole pages), nandwrite_mboot for the boot loader.
    std::string NandWrite(const std::string& role, const std::string& how,
                          const std::string& node) const {
        // -g is the image's position in the package file and -l its length; neither is a place on
        // flash.
        const std::string region = " -g " + std::to_string(offsets_.at(role)) + " -l " +
                                   std::to_string(images_.at(role).size()) + " -m " + package_;
        if (how == "mboot") return "/usr/sbin/nandwrite_mboot" + region + " && ";
        return "/usr/sbin/nandwrite " + how + " /dev/" + node + region + " && ";
    }

    void WriteNand(const SimDevice& dev, const std::string& script) const {
        // Each command from NandWrite ends in "&&"; the closing true completes the chain, and a
        // failing command stops it with its own status.
        const auto run = dev.Sh(script + "true");
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Run options of a device made elsewhere that must see the package.
    SimDevice::RunOptions SeesPackage() const {
        SimDevice::RunOptions opts;
        opts.binds = {dir_.path().string()};
        return opts;
    }

    std::string Bytes(const std::string& role) const {
        return {images_.at(role).begin(), images_.at(role).end()};
    }

    upd::test::ToolRun Audit(const SimDevice& dev, bool json = true) const {
        std::vector<std::string> args{"audit", package_, "--device", dev.state()};
        if (json) args.emplace_back("--json");
        return RunPkgtool(dir_, args);
    }

    // The component of that name in the audit's JSON.
    static nlohmann::json Component(const nlohmann::json& doc, const std::string& name) {
        for (const auto& c : doc.at("components"))
            if (c.at("name") == name) return c;
        // Becomes a JSON null, on which the caller's at() throws, so a component missing from the
        // report fails the test.
        return nullptr;
    }

    upd::test::TempDir dir_;
    // Must stay below dir_, whose file() its initializer calls: members are initialized in the
    // order of their declaration.
    std::string package_ = dir_.file("Program.bin");
    std::map<std::string, std::vector<unsigned char>> images_;
    std::map<std::string, uint64_t> offsets_;
};

// Kernel over a block boundary; program and web files in whole pages, as
// "-o" needs them.
const std::vector<Part> kFullPackage = {
    {"kernel",  200000,   0},
    {"program", 3 * 2048, 0},
    {"activex", 2 * 2048, 0},
    {"uboot",   5000,     0},
    {"config",  100,      0},
    {"updater", 777,      0},
};

TEST_F(AuditTest, NandWrittenLikeTheWriterMatchesEveryComponent) {
    Build(kFullPackage);
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    WriteNand(dev, NandWrite("kernel", "-p", "mtd4") + NandWrite("program", "-o", "mtd5") +
                       NandWrite("activex", "-o", "mtd6") + NandWrite("uboot", "mboot", "mtd1"));

    const auto run = Audit(dev);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc.at("flash"), "nand");
    EXPECT_EQ(doc.at("match"), true);
    ASSERT_EQ(doc.at("components").size(), 5u);  // the carried updater is not on flash
    const struct {
        const char* name;
        const char* node;
        unsigned position;
    } rows[] = {
        {"kernel",  "mtd4", 3},
        {"program", "mtd5", 4},
        {"activex", "mtd6", 5},
        {"uboot",   "mtd1", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto c = Component(doc, r.name);
        EXPECT_EQ(c.at("node"), r.node);
        EXPECT_EQ(c.at("position"), r.position);
        EXPECT_EQ(c.at("offset"), 0);
        EXPECT_EQ(c.at("length"), images_.at(r.name).size());
        EXPECT_EQ(c.at("match"), true);
        EXPECT_TRUE(c.at("first_difference").is_null());
    }
    const auto config = Component(doc, "config");
    EXPECT_EQ(config.at("status"), "not written");
    // Null, neither true nor false: config was not compared, and the overall match above is true
    // in spite of it.
    EXPECT_TRUE(config.at("match").is_null());

    // The same device again, now as text. The whole output is compared, so line order and column
    // widths are fixed too.
    const auto text = Audit(dev, false);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out,
              "kernel   mtd4       match: 200000 bytes from 0x0\n"
              "program  mtd5       match: 6144 bytes from 0x0\n"
              "activex  mtd6       match: 4096 bytes from 0x0\n"
              "uboot    mtd1       match: 5000 bytes from 0x0\n"
              "config   mtd3       not written: the updater clears the configuration\n");
}

TEST_F(AuditTest, OneChangedProgramByteIsReportedWithItsOffset) {
    Build(kFullPackage);
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    WriteNand(dev, NandWrite("kernel", "-p", "mtd4") + NandWrite("program", "-o", "mtd5") +
                       NandWrite("activex", "-o", "mtd6") + NandWrite("uboot", "mboot", "mtd1"));
    const auto expected = images_.at("program")[4100];
    // Flipping one bit gives a value that differs from the pattern whatever byte stands there.
    const auto changed = static_cast<unsigned char>(expected ^ 0x10);
    dev.Program("mtd5", 4100, std::string(1, static_cast<char>(changed)));

    const auto run = Audit(dev);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc.at("match"), false);
    const auto program = Component(doc, "program");
    EXPECT_EQ(program.at("match"), false);
    // Both offsets are 4100 because the image starts at 0 of its node and no block is skipped.
    EXPECT_EQ(program.at("first_difference"), nlohmann::json({
                                                  {"image_offset", 4100    },
                                                  {"node_offset",  4100    },
                                                  {"expected",     expected},
                                                  {"found",        changed }
    }));
    EXPECT_EQ(Component(doc, "kernel").at("match"), true);

    const auto text = Audit(dev, false);
    EXPECT_EQ(text.status, 1);
    char line[128];
    std::snprintf(line, sizeof line,
                  "program  mtd5       differs at byte 4100 of the image (node 0x1004 holds "
                  "0x%02x, expected 0x%02x)\n",
                  changed, expected);
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
}

// The kernel's 200000 bytes need two blocks of 0x20000 (131072 + 68928). nandwrite steps over a
// bad block, so with block 0 bad the image lies in blocks 1 and 2, and with 0 and 2 bad in 1 and
// 3. The audit has to step over the same blocks and list them.
TEST_F(AuditTest, BadKernelBlocksAreSkippedAsTheWriterSkipsThem) {
    Build({
        {"kernel", 200000, 0}
    });
    const struct {
        const char* bad;
        bool byTool;  // written by nandwrite, or placed from the start regardless
        bool match;
        std::vector<uint64_t> skipped;
    } cases[] = {
        {"mtd4:0",   true,  true,  {0}   },
        {"mtd4:1",   true,  true,  {1}   },
        {"mtd4:0,2", true,  true,  {0, 2}},
        {"mtd4:0",   false, false, {0}   },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bad) + (c.byTool ? " nandwrite" : " raw"));
        upd::test::TempDir devDir;
        // Bad blocks are given when the device is made, so each case makes its own in a separate
        // directory.
        SimDevice dev(devDir, {"--bad", c.bad});
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        if (c.byTool) {
            const auto run = dev.Sh(NandWrite("kernel", "-p", "mtd4") + "true", SeesPackage());
            ASSERT_EQ(run.status, 0) << run.err;
        } else {
            dev.Program("mtd4", 0, Bytes("kernel"));
        }
        const auto run = Audit(dev);
        EXPECT_EQ(run.status, c.match ? 0 : 1) << run.err;
        const auto kernel = Component(nlohmann::json::parse(run.out), "kernel");
        EXPECT_EQ(kernel.at("match"), c.match);
        EXPECT_EQ(kernel.at("skipped_blocks"), nlohmann::json(c.skipped));
        if (!c.match) {
            // The audit skips block 0 and compares image byte 0 with node byte 0x20000, which
            // holds image byte 131072 after the raw write.
            EXPECT_EQ(kernel.at("first_difference").at("node_offset"), 0x20000);
        }
    }
}

TEST_F(AuditTest, ComponentsMissingFromThePackageAreNotAudited) {
    Build({
        {"kernel", 3000, 0}
    });
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    WriteNand(dev, NandWrite("kernel", "-p", "mtd4"));
    // Foreign bytes on the program's node: without a program in the package there is nothing to
    // compare them with, so they must not cause a mismatch.
    dev.Program("mtd5", 0, "not the program");

    const auto run = Audit(dev, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "kernel   mtd4       match: 3000 bytes from 0x0\n"
              "program  mtd5       not in the package\n"
              "activex  mtd6       not in the package\n"
              "uboot    mtd1       not in the package\n"
              "config   mtd3       not in the package\n");
}

// In these two profiles the package gives a position on the whole chip, and the audit turns it
// into one within the kernel's partition. The second case gives 0, which lies before the partition
// at 0x270000, so the audit reports that instead of a match.
TEST_F(AuditTest, NorAndEmmcImagesLieAtTheirFlashOffset) {
    // The kernel partition's chip offset: partition table 3 on the NOR
    // board, table 11 on the eMMC one.
    constexpr uint32_t kNorKernel = 0x270000;
    constexpr uint32_t kEmmcKernel = 0xcc0000;
    const struct {
        const char* profile;
        uint32_t kernelChip;
        uint32_t flashOffset;
        const char* node;
        int status;
        const char* state;
    } cases[] = {
        {"nor",  kNorKernel,  kNorKernel + 0x100,  "mtd4",      0, "match"                },
        {"nor",  kNorKernel,  0,                   "mtd4",      1, "outside the partition"},
        {"emmc", kEmmcKernel, kEmmcKernel + 0x200, "mmcblk0p7", 0, "match"                },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.flashOffset));
        // The flash offset is part of the package, so each case creates Program.bin anew before it
        // is written and audited.
        Build({
            {"kernel", 3000, c.flashOffset}
        });
        upd::test::TempDir devDir;
        SimDevice dev(devDir, {"--profile", c.profile});
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        if (std::string(c.profile) == "nor") {
            // mtd0 takes offsets on the whole chip, so the image is found again through mtd4 at
            // 0x100. With offset 0 nothing is written, as the expected state comes from the offset
            // alone.
            if (c.flashOffset != 0) dev.Program("mtd0", c.flashOffset, Bytes("kernel"));
        } else {
            char cmd[256];
            // The arguments after the package are the image's position in it, its length and its
            // chip offset: 0x1000, 0xbb8 and 0xcc0200 here.
            std::snprintf(cmd, sizeof cmd, "/var/cmdtmp/mmcwrite %s 0x%llx 0x%zx 0x%x 0x800000",
                          package_.c_str(), static_cast<unsigned long long>(offsets_.at("kernel")),
                          images_.at("kernel").size(), c.flashOffset);
            const auto run = dev.Sh(cmd, SeesPackage());
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const auto run = Audit(dev);
        EXPECT_EQ(run.status, c.status) << run.err;
        const auto doc = nlohmann::json::parse(run.out);
        EXPECT_EQ(doc.at("flash"), c.profile);
        const auto kernel = Component(doc, "kernel");
        EXPECT_EQ(kernel.at("node"), c.node);
        EXPECT_EQ(kernel.at("status"), c.state);
        if (c.status == 0) {
            // Offset within the partition: 0x270100 - 0x270000 = 0x100 for NOR and 0xcc0200 -
            // 0xcc0000 = 0x200 for eMMC.
            EXPECT_EQ(kernel.at("offset"), c.flashOffset - c.kernelChip);
        }
    }
}

// Exit status 1 covers a device that cannot be read as well as a difference, so the checks on
// standard error tell the causes apart; 2 is for a wrong command line.
TEST_F(AuditTest, UnreadableDeviceOrWrongWordsAreErrors) {
    Build({
        {"kernel", 3000, 0}
    });
    const auto noDevice = RunPkgtool(dir_, {"audit", package_, "--device", dir_.file("none")});
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_NE(noDevice.err.find("pkgtool: " + dir_.file("none") + ": devsim: "), std::string::npos)
        << noDevice.err;
    const auto noDevsim = RunPkgtool(
        dir_, {"audit", package_, "--device", dir_.file("none"), "--devsim", dir_.file("x")});
    EXPECT_EQ(noDevsim.status, 1);
    EXPECT_EQ(noDevsim.err,
              "pkgtool: cannot find devsim (" + dir_.file("x") + "); name it with --devsim\n");
    const auto usage = RunPkgtool(dir_, {"audit", package_});
    EXPECT_EQ(usage.status, 2);

    // A FIFO that the device planted for its flash: refused, not waited on.
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string chip = dev.state() + "/flash/mtd0.img";
    // mkfifo fails on a name that exists, so the image has to go first.
    ASSERT_EQ(::unlink(chip.c_str()), 0);
    ASSERT_EQ(::mkfifo(chip.c_str(), 0644), 0);
    // Opening a FIFO to read normally blocks until a writer comes, so a file type check made only
    // after such an open would hang the test here.
    const auto fifo = Audit(dev);
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, "pkgtool: " + dev.state() + ": devsim: " + chip +
                            " is not a regular file; refused\n");
}

}  // namespace
