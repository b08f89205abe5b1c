// nandwrite, nandwrite_mboot, ubiupdatevol and mmcwrite put file regions on
// the device's flash through its nodes.

#include <gtest/gtest.h>

#include <fstream>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

// 5000 bytes that are neither 0x00 nor 0xFF.
std::string Pattern(size_t n = 5000) {
    std::string s(n, '\0');
    // The letters repeat every 26 bytes, so a region taken from the wrong file offset shows up
    // unless the error is a multiple of 26. Byte 100 is 'W', as 100 % 26 is 22.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// The device of each test is a local of the test body, so it is gone before dir_, on which it was
// built, is destroyed.
class FlashTools : public ::testing::Test {
  protected:
    // The stream is a temporary: it closes at the end of this statement, so the image is complete
    // on disk before a test body starts.
    void SetUp() override { std::ofstream(dir_.file("image.bin"), std::ios::binary) << Pattern(); }
    std::string Image() const { return dir_.file("image.bin"); }
    TempDir dir_;
};

TEST_F(FlashTools, NandwritePadsPagesWithP) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The region is bytes 100 to 3099 of the image. Its 3000 bytes do not end on a page boundary,
    // so the tool has to fill up the last page itself.
    const auto run = dev.Run(
        {"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "100", "-l", "3000", "-m", Image()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dev.Dump("mtd4", 0, 3000), Pattern().substr(100, 3000));
    // The fill must be 0xFF, the value of erased flash. The 2000 bytes from 3000 on cover the rest
    // of the last page and some flash behind it.
    EXPECT_EQ(dev.Dump("mtd4", 3000, 2000), std::string(2000, '\xff'));
    EXPECT_EQ(dev.ReadState("violations"), "");
    EXPECT_EQ(dev.Journal().at(0).Int("rc"), 0);
}

TEST_F(FlashTools, NandwriteWithOWritesWholePagesOnly) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto aligned =
        dev.Run({"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "0", "-l", "4096", "-m", Image()});
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_EQ(dev.Dump("mtd5", 0, 4096), Pattern().substr(0, 4096));
    // The second write goes to another partition, still unwritten, so only the length can make it
    // fail: 3000 bytes leave a partial page, which -o does not pad.
    const auto ragged =
        dev.Run({"/usr/sbin/nandwrite", "-o", "/dev/mtd6", "-g", "0", "-l", "3000", "-m", Image()});
    EXPECT_EQ(ragged.status, 1);
    EXPECT_EQ(ragged.err, "nandwrite: cannot write /dev/mtd6: Invalid argument\n");
}

TEST_F(FlashTools, NandwriteSkipsBadBlocks) {
    SimDevice dev(dir_, {"--bad", "mtd4:0,1"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run =
        dev.Run({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "5000", "-m", Image()});
    ASSERT_EQ(run.status, 0) << run.err;
    // With blocks 0 and 1 bad, the data starts in block 2: 2 * 0x20000 is 0x40000.
    EXPECT_EQ(dev.Dump("mtd4", 0x40000, 5000), Pattern());
    EXPECT_EQ(dev.Dump("mtd4", 0, 16), std::string(16, '\xff'));
}

// A component of several erase blocks goes on block by block, one write
// each (the power cut counts them), past the bad blocks, its last page
// padded.
TEST(FlashToolsLarge, NandwriteWritesEachGoodBlockOnce) {
    constexpr size_t kBlock = 0x20000;
    std::string image(3 * kBlock + 3000, '\0');
    // The remainder plus 1 gives values 1 to 251, so no data byte looks like erased flash. The i /
    // 4096 term helps to tell the blocks apart: block 0 starts with 1, block 1 with 57 and block 2
    // with 113, so swapped or repeated blocks are noticed.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(1 + (i * 131 + i / 4096) % 251);
    TempDir dir;
    std::ofstream(dir.file("large.bin"), std::ios::binary) << image;
    // Blocks 1 and 3 are skipped, so the four image parts land in flash blocks 0, 2, 4 and 5.
    SimDevice dev(dir, {"--bad", "mtd4:1,3"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // Without -l the region runs to the end of the file.
    const auto run =
        dev.Run({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-m", dir.file("large.bin")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dev.Dump("mtd4", 0, kBlock), image.substr(0, kBlock));
    EXPECT_EQ(dev.Dump("mtd4", 2 * kBlock, kBlock), image.substr(kBlock, kBlock));
    EXPECT_EQ(dev.Dump("mtd4", 4 * kBlock, kBlock), image.substr(2 * kBlock, kBlock));
    EXPECT_EQ(dev.Dump("mtd4", 5 * kBlock, kBlock),
              image.substr(3 * kBlock) + std::string(kBlock - 3000, '\xff'));
    EXPECT_EQ(dev.ReadState("violations"), "");
    // Three full blocks and the padded rest make four operations; skipping a bad block adds none.
    EXPECT_EQ(dev.FlashOps(), 4u);
}

// mmcwrite puts its region on in one write, one operation for the power cut.
TEST(FlashToolsLarge, MmcwriteWritesTheRegionInOneCall) {
    std::string image(300000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 1000);
    TempDir dir;
    std::ofstream(dir.file("large.bin"), std::ios::binary) << image;
    SimDevice dev(dir, {"--profile", "emmc"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The region ends at 295000, short of the 300000 bytes of the file, so both the offset and the
    // length matter. These two are decimal here; the flash offset and the partition size are
    // hexadecimal.
    const auto run = dev.Run({"/var/cmdtmp/mmcwrite", dir.file("large.bin"), "ext4", "5000",
                              "290000", "0x14c0000", "0xd5e0000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dev.Dump("mmcblk0p8", 0, 290000), image.substr(5000, 290000));
    EXPECT_EQ(dev.FlashOps(), 1u);
}

TEST_F(FlashTools, NandwriteOverUnerasedFlashIsAViolation) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::vector<std::string> write = {
        "/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "2048", "-m", Image()};
    ASSERT_EQ(dev.Run(write).status, 0);
    // The second write starts one byte later in the image, so every byte differs from the one
    // already on flash: offset 0 holds 'A' and is to get 'B'. The tool still exits with 0; only
    // the violation record tells.
    ASSERT_EQ(
        dev.Run({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "1", "-l", "2048", "-m", Image()})
            .status,
        0);
    const auto violations = dev.Violations();
    // This must stop the test when the list is empty, as the next lines read its first entry.
    ASSERT_FALSE(violations.empty());
    EXPECT_EQ(violations[0].Str("node"), "mtd4");
    EXPECT_EQ(violations[0].Str("kind"), "write-over-unerased");
}

TEST_F(FlashTools, NandwriteRefusesBadRequests) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    struct Bad {
        std::vector<std::string> argv;
        std::string err;
    };
    // The program name is left out here and added in the loop. The first case asks for bytes 4000
    // to 5999 of a 5000-byte file. The case with "x" also lacks -m, yet the usage text is
    // expected, not the complaint about the missing file.
    const Bad kBad[] = {
        {{"-p", "/dev/mtd4", "-g", "4000", "-l", "2000", "-m", Image()},
         "nandwrite: cannot read 2000 bytes at 4000 of " + Image() +
             ": Numerical result out of range\n"                                                                          },
        {{"-p", "/dev/mtd4", "-g", "0", "-l", "1"},                      "nandwrite: no input file (-m FILE)\n"           },
        {{"-g", "0", "-l", "1", "-m", Image()},                          "nandwrite: no device (-p DEVICE or -o DEVICE)\n"},
        {{"-p", "/dev/mtd4", "-g", "x"},
         "nandwrite: usage: nandwrite -p|-o DEVICE -g OFFSET -l LENGTH -m FILE\n"                                         },
        {{"-p", "/dev/mtd99", "-g", "0", "-l", "1", "-m", Image()},
         "nandwrite: cannot open /dev/mtd99: No such file or directory\n"                                                 },
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.err);
        std::vector<std::string> argv = {"/usr/sbin/nandwrite"};
        argv.insert(argv.end(), b.argv.begin(), b.argv.end());
        const auto run = dev.Run(argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, b.err);
    }
    // All the cases share one device, so this one look shows that no refused request left data at
    // the start of mtd4.
    EXPECT_EQ(dev.Dump("mtd4", 0, 4096), std::string(4096, '\xff'));
}

TEST_F(FlashTools, NandwriteMbootErasesTheBootLoaderFirst) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // Page 70 starts at 70 * 2048 = 143360, in the second erase block and far behind the 4000
    // bytes written below. Only an erase that goes beyond the blocks being written removes it.
    // conv=sync fills the page up with zero bytes.
    ASSERT_EQ(dev.Sh("printf old | dd of=/dev/mtd1 bs=2048 seek=70 conv=sync 2>/dev/null").status,
              0);
    const auto run =
        dev.Run({"/usr/sbin/nandwrite_mboot", "-g", "10", "-l", "4000", "-m", Image()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dev.Dump("mtd1", 0, 4000), Pattern().substr(10, 4000));
    // Without a length the dump runs to the end of the partition, 0xc0000 bytes in all.
    EXPECT_EQ(dev.Dump("mtd1", 4000), std::string(0xc0000 - 4000, '\xff'));
    EXPECT_EQ(dev.ReadState("violations"), "");
}

TEST_F(FlashTools, UbiupdatevolReplacesTheVolume) {
    SimDevice dev(dir_);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The longer update comes first: if the second one only overwrote the start, 80 bytes of the
    // first would remain behind its 20.
    for (const char* size : {"100", "20"}) {
        const auto run =
            dev.Run({"/usr/sbin/ubiupdatevol", "/dev/ubi0_0", "--skip", "10", "-s", size, Image()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(dev.ReadState("volumes/ubi0_0"), Pattern().substr(10, 20));
    EXPECT_EQ(dev.Sh("cat /dev/ubi0_0").out, Pattern().substr(10, 20));
}

TEST_F(FlashTools, MmcwriteFindsThePartitionByFlashOffset) {
    SimDevice dev(dir_, {"--profile", "emmc"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto program = dev.Run(
        {"/var/cmdtmp/mmcwrite", Image(), "ext4", "0x10", "0x400", "0x14c0000", "0xd5e0000"});
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(dev.Dump("mmcblk0p8", 0, 0x400), Pattern().substr(0x10, 0x400));
    // Without the word "ext4" the numbers move up one place. 0xcc0200 lies 0x200 bytes into
    // mmcblk0p7, so the data must land there and not at the partition's start.
    const auto kernel =
        dev.Run({"/var/cmdtmp/mmcwrite", Image(), "0x0", "0x100", "0xcc0200", "0x800000"});
    ASSERT_EQ(kernel.status, 0) << kernel.err;
    EXPECT_EQ(dev.Dump("mmcblk0p7", 0x200, 0x100), Pattern().substr(0, 0x100));

    struct Bad {
        std::vector<std::string> args;
        std::string err;
    };
    // In order: an offset in no partition, 0x200 bytes for a PARTSIZE of 0x100, a missing
    // PARTSIZE, and a length that is no number.
    const Bad kBad[] = {
        {{Image(), "0x0", "0x100", "0x20000000", "0x100"},
         "mmcwrite: no partition at flash offset 0x20000000\n"                           },
        {{Image(), "0x0", "0x200", "0xcc0000", "0x100"},
         "mmcwrite: the image does not fit into mmcblk0p7\n"                             },
        {{Image(), "0x0", "0x100", "0xcc0000"},
         "mmcwrite: usage: mmcwrite FILE [ext4] FILEOFF LEN FLASHOFF PARTSIZE\n"         },
        {{Image(), "0x0", "zz", "0xcc0000", "0x100"},      "mmcwrite: not a number: zz\n"},
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.err);
        std::vector<std::string> argv = {"/var/cmdtmp/mmcwrite"};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        const auto run = dev.Run(argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, b.err);
    }
}

TEST_F(FlashTools, APowerCutStillLeavesARecord) {
    SimDevice dev(dir_, {"--powercut-after", "3000"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run =
        dev.Run({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "5000", "-m", Image()});
    // 137 is 128 + 9, the status a shell gives for a program ended by SIGKILL.
    EXPECT_EQ(run.status, 137);
    const auto journal = dev.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].Int("rc"), 137);
}

}  // namespace
