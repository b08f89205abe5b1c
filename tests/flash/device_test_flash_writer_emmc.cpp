// The writers on the eMMC board: mmcwrite through the shell with the package
// path quoted, the flushes after it, and the configuration cleared.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_guard.h"
#include "flash/flash_writer.h"
#include "writer_device.h"

namespace {

using upd::test::Call;
using upd::test::RunCall;
using Words = std::vector<std::string>;

// The tests here write from this one path. The console shows it in shell quotes, while the
// recorded tool arguments hold it bare.
constexpr const char* kPkg = "/tmp/Program.bin";

// Each test starts with the layout chosen and a fresh package file, and RunCall then gathers a
// writer's result, console text, tool calls and pauses for comparison.
class EmmcWriter : public testing::Test {
  protected:
    void SetUp() override {
        upd::test::ChooseLayout();
        // 8192 bytes are the offset 4096 plus the length 4096 that the tests pass, so the image
        // ends exactly at the end of the file. The temporary stream closes with the statement,
        // before a writer opens the file.
        std::ofstream(kPkg, std::ios::binary) << std::string(8192, 'e');
    }
    // An injected failure would otherwise carry over into the next test, also when an assertion
    // ends this one early.
    void TearDown() override { upd::test::ClearFailures(); }
};

// Chip offsets of the kernel and program partitions of the eMMC board's
// table (11, rows 4 and 5).
const uint32_t kKernelAt = static_cast<uint32_t>(UPDATE_GetPartTable(11)[4].ullOffset);
// The table is asked for by its number because this runs before SetUp chooses a layout. The cast
// narrows the offset to the 32 bits the writers take.
const uint32_t kProgramAt = static_cast<uint32_t>(UPDATE_GetPartTable(11)[5].ullOffset);

std::string Hex(uint32_t v) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%x", v);
    return sz;
}

// The program's command carries the word ext4 and the kernel's does not. In both, 4096 and 4096
// come out as 0x1000 0x1000.
TEST_F(EmmcWriter, ProgramLikeAndOtherComponents) {
    const struct {
        const char* pszName;
        bool bSingle;
        const char* pszDevice;
        uint32_t ulFlash;
        std::string announce;
        Words tool;
    } cases[] = {
        {"program, package",
         false, "/dev/mmcblk0p8",
         kProgramAt, "update CMD :/var/cmdtmp/mmcwrite '/tmp/Program.bin' ext4 0x1000 0x1000 " +
             Hex(kProgramAt) + " 0x100000\n",
         {"/var/cmdtmp/mmcwrite", kPkg, "ext4", "0x1000", "0x1000", Hex(kProgramAt), "0x100000"}                                                },
        {"kernel, single",
         true,  "/dev/mmcblk0p7",
         kKernelAt,  "update CMD is /var/cmdtmp/mmcwrite '/tmp/Program.bin' 0x1000 0x1000 " + Hex(kKernelAt) +
             " 0x100000\n",                    {"/var/cmdtmp/mmcwrite", kPkg, "0x1000", "0x1000", Hex(kKernelAt), "0x100000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Emptied for each case, so that the value read at the end comes from this write and not
        // from the one before.
        ASSERT_TRUE(upd::test::WriteText("/proc/sys/vm/drop_caches", ""));
        const Call call = RunCall([&] {
            return c.bSingle
                       ? UPDATE_WriteFlashFile(c.pszDevice, kPkg, 0x100000, 3, 4096, 4096,
                                               c.ulFlash)
                       : UPDATE_WriteFlash(c.pszDevice, kPkg, 0x100000, 3, 4096, 4096, c.ulFlash);
        });
        EXPECT_EQ(call.iResult, 0);
        EXPECT_EQ(call.console, std::string("Begin write flash, mtd:") + c.pszDevice + "\n" +
                                    c.announce + "Write flash over.\n");
        // The write, then the two flushes the writer asks for before it is done.
        EXPECT_EQ(call.tools, (std::vector<Words>{c.tool, {"sync"}, {"sync"}}));
        // Writing 1 here makes Linux drop its page cache. A missing file would compare unequal
        // too.
        EXPECT_EQ(upd::test::ReadText("/proc/sys/vm/drop_caches"), "1\n");
    }
}

TEST_F(EmmcWriter, FailureAndConfiguration) {
    upd::test::FailTool("mmcwrite", "always");
    const Call failed = RunCall([] {
        return UPDATE_WriteFlash("/dev/mmcblk0p8", kPkg, 0x100000, 3, 4096, 4096, kProgramAt);
    });
    EXPECT_EQ(failed.iResult, -1);
    EXPECT_NE(failed.console.find("update /dev/mmcblk0p8 failed!\n"), std::string::npos)
        << failed.console;
    // Unlike a failing nandwrite on the NAND board, a failing mmcwrite leads to no pause.
    EXPECT_EQ(failed.iPauses, 0);

    // mmcwrite is still set to fail, so the result 0 below also shows that clearing the
    // configuration does not depend on it.
    ASSERT_TRUE(upd::test::WriteText("/var/runtime/setting", "x"));
    const Call config =
        RunCall([] { return UPDATE_WriteFlash("/dev/mmcblk0p6", kPkg, 0, 3, 4096, 4096, 0); });
    EXPECT_EQ(config.iResult, 0);
    EXPECT_EQ(config.console,
              "Begin write flash, mtd:/dev/mmcblk0p6\nupdate CMD :rm -rf /var/runtime/*\nWrite "
              "flash over.\n");
    EXPECT_FALSE(upd::test::ReadText("/var/runtime/setting"));
}

// mmcwrite picks its node by the chip offset: an offset outside the
// component's partition would overwrite another one (0: the boot loader).
TEST_F(EmmcWriter, ImagesOutsideTheirPartitionAreRefused) {
    // The last case is the closest miss: one byte below the partition's start is already refused.
    const struct {
        const char* pszName;
        const char* pszDevice;
        uint32_t ulFlash;
        uint32_t ulSize;  // of the partition
        uint32_t ulAt;    // its chip offset
    } cases[] = {
        {"kernel over the boot loader", "/dev/mmcblk0p7", 0,             0x800000,  kKernelAt },
        {"program over the kernel",     "/dev/mmcblk0p8", kKernelAt,     0xd5e0000, kProgramAt},
        {"kernel one byte before",      "/dev/mmcblk0p7", kKernelAt - 1, 0x800000,  kKernelAt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Call call = RunCall([&] {
            return UPDATE_WriteFlash(c.pszDevice, kPkg, c.ulSize, 3, 4096, 4096, c.ulFlash);
        });
        EXPECT_EQ(call.iResult, -1);
        char szReport[200];
        // The size is printed in decimal and the offsets in hex: 0x800000 appears as 8388608
        // bytes.
        std::snprintf(szReport, sizeof szReport,
                      "update %s: the image of 4096 bytes at 0x%x lies outside the partition of %u "
                      "bytes at 0x%x, nothing erased.\n",
                      c.pszDevice, c.ulFlash, c.ulSize, c.ulAt);
        // The whole console is the refusal, without the "Begin write flash" line, so the check
        // comes before the write is announced.
        EXPECT_EQ(call.console, szReport);
        EXPECT_TRUE(call.tools.empty());
    }
}

}  // namespace
