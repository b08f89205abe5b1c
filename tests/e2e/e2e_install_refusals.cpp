// Packages that would leave a board half-written, refused before anything is
// erased: on each board the real updater runs in the simulated device, whose
// partitions hold an old firmware, and the refusal leaves every one of them
// as it was (a new kernel never sits beside an old program).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manifest_package.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;

// The role serves both as the component's role in the manifest and as the name of its image file,
// so roles must differ within one case.
struct Part {
    const char* role;
    size_t length;
    uint32_t flashOffset;
};

// One board, one package and the refusal expected of it. The report holds only the lines
// particular to the case; the test appends the updater's common failure line.
struct Refusal {
    const char* name;
    const char* updater;
    std::vector<std::string> create;  // devsim create options
    std::vector<Part> parts;
    std::vector<const char*> nodes;  // partitions that hold the old firmware
    std::string report;
};

// The size of the NAND kernel partition: 0x800000 is the 8388608 bytes that the reports quote.
constexpr size_t kKernelSize = 0x800000;

// Each case breaks one limit. In the second, bad blocks 3 and 7 take 2 * 131072 = 262144 bytes and
// leave 8126464; the image of 8388608 - 131072 = 8257536 bytes fits the partition but not its good
// blocks. In the third the kernel is acceptable and only the program, at 16385 bytes, isn't whole
// pages, so the kernel must not be written before the program is checked. The NOR and eMMC kernels
// carry offset 0, where the boot loader lies, so its partition is among the nodes watched.
const Refusal kRefusals[] = {
    {"nand kernel 8 MiB and 2 KiB",
     UPDATE_TEST_UPDATER,      {},
     {{"kernel", kKernelSize + 2048, 0}, {"program", 8 * 2048, 0}},
     {"mtd4", "mtd5"},
     "update /dev/mtd4: the image of 8390656 bytes does not fit the partition of 8388608 bytes, "
     "nothing erased.\nthe package's uImage image cannot be written, nothing installed.\n" },
    {"nand kernel past the good blocks",
     UPDATE_TEST_UPDATER,      {"--bad", "mtd4:3,7"},
     {{"kernel", kKernelSize - 0x20000, 0}, {"program", 8 * 2048, 0}},
     {"mtd4", "mtd5"},
     "update /dev/mtd4: the image of 8257536 bytes does not fit the 8126464 bytes of good blocks "
     "of the partition of 8388608 bytes (262144 bytes in bad blocks), nothing erased.\n"
     "the package's uImage image cannot be written, nothing installed.\n"                  },
    {"nand program not in whole pages",
     UPDATE_TEST_UPDATER,      {},
     {{"kernel", 4096, 0}, {"program", 8 * 2048 + 1, 0}},
     {"mtd4", "mtd5"},
     "update /dev/mtd5: the image of 16385 bytes is not a whole number of 2048-byte pages, "
     "nothing erased.\nthe package's program image cannot be written, nothing installed.\n"},
    {"nor kernel over the boot loader",
     UPDATE_TEST_NOR_UPDATER,  {"--profile", "nor"},
     {{"kernel", 4096, 0}, {"program", 4096, 0x570000}},
     {"mtd1", "mtd4", "mtd5"},
     "update /dev/mtd4: the image of 4096 bytes at 0x0 lies outside the partition of 3145728 "
     "bytes at 0x270000, nothing erased.\nthe package's uImage image cannot be written, nothing "
     "installed.\n"                                                                        },
    {"emmc kernel over the boot loader",
     UPDATE_TEST_EMMC_UPDATER, {"--profile", "emmc"},
     {{"kernel", 4096, 0}, {"program", 4096, 0x14c0000}},
     {"mmcblk0p1", "mmcblk0p7", "mmcblk0p8"},
     "update /dev/mmcblk0p7: the image of 4096 bytes at 0x0 lies outside the partition of "
     "8388608 bytes at 0xcc0000, nothing erased.\nthe package's uImage image cannot be written, "
     "nothing installed.\n"                                                                },
};

// The parameter is a pointer into kRefusals, whose static storage outlives the tests.
class E2eInstallRefusal : public testing::TestWithParam<const Refusal*> {};

// Packs the images, fills the partitions with known text, runs the updater, then checks the
// refusal three ways: by its console output, by the partitions' contents and by the tools the
// simulator recorded.
TEST_P(E2eInstallRefusal, LeavesEveryPartitionAsItWas) {
    const Refusal& c = *GetParam();
    TempDir dir;
    const std::vector<std::string> create = [&] {
        std::vector<std::string> options = c.create;
        options.insert(options.end(), {"--updater", c.updater, "--sleep-scale", "0.05"});
        return options;
    }();
    const SimDevice device(dir, create);
    ASSERT_TRUE(device.created()) << device.creation().err;

    upd::test::Manifest manifest;
    // A new salt for each part gives the images different contents.
    unsigned salt = 1;
    for (const Part& p : c.parts) {
        const std::string file = dir.file(p.role);
        upd::test::WriteFile(file, upd::test::PatternBytes(p.length, salt++));
        // The offset is written in decimal: the NOR program at 0x570000 becomes "program program
        // 5701632".
        manifest.components.push_back(std::string(p.role) + " " + p.role + " " +
                                      std::to_string(p.flashOffset));
    }
    const DeviceRun created = upd::test::MakeManifestPackage(kPkgtool, dir.file("manifest"),
                                                             manifest, dir.file("Program.bin"));
    ASSERT_EQ(created.status, 0) << created.err;
    // Every entry lies inside the file: only the board's partitions refuse it.
    ASSERT_EQ(upd::test::RunProgram({kPkgtool, "verify", dir.file("Program.bin")}).status, 0);

    std::vector<std::string> old;
    for (const char* node : c.nodes) {
        // The text names its node, so data that ended up in the wrong partition would show as
        // well.
        old.push_back("old firmware of " + std::string(node));
        device.Program(node, 0, old.back());
    }
    // The echo keeps the updater's status visible although cat runs last. The result -1 appears as
    // 255, since an exit status holds eight bits, and the rate log ends the output without a
    // newline.
    const DeviceRun run = device.Sh(std::string(c.updater) + " -local " + dir.path().string() +
                                    " all -w; echo \"status=$?\"; cat /tmp/update_rate.log");
    EXPECT_NE(run.out.find(c.report + "update failed! please try again!, ulRet=-1\n"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("status=255\n101")) << run.out;
    EXPECT_EQ(run.out.find("Begin write flash"), std::string::npos) << run.out;
    // Entry i of old belongs to node i. Only the text at the partition's start is compared; the
    // journal check below also covers writes further in.
    for (size_t i = 0; i < c.nodes.size(); ++i)
        EXPECT_EQ(device.Dump(c.nodes[i], 0, old[i].size()), old[i]) << c.nodes[i];
    // The journal lists the tools called in the device, so a write shows here even if it left the
    // compared bytes unchanged.
    for (const auto& call : device.Journal()) {
        const std::string tool = call.Str("tool");
        EXPECT_TRUE(tool != "nandwrite" && tool != "mmcwrite" && tool != "busybox") << call.line;
    }
    for (const auto& v : device.Violations()) ADD_FAILURE() << v.line;
}

// The cases are listed by index, so a new entry in kRefusals runs only once its address is added
// here.
INSTANTIATE_TEST_SUITE_P(Boards, E2eInstallRefusal,
                         testing::Values(&kRefusals[0], &kRefusals[1], &kRefusals[2], &kRefusals[3],
                                         &kRefusals[4]),
                         [](const testing::TestParamInfo<const Refusal*>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: "nor kernel over the boot loader" becomes
                             // nor_kernel_over_the_boot_loader. Names must stay unique after this
                             // replacement.
                             std::string name;
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             for (const char ch : std::string(param.param->name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
