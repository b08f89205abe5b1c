// The writers on the eMMC board: mmcwrite through the shell with the package
// path quoted, the flushes after it, and the configuration cleared.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_guard.h"
#include "flash_writer.h"
#include "writer_device.h"

namespace {

using upd::test::Call;
using upd::test::RunCall;
using Words = std::vector<std::string>;

constexpr const char* kPkg = "/tmp/Program.bin";

class EmmcWriter : public testing::Test {
  protected:
    void SetUp() override {
        upd::test::ChooseLayout();
        std::ofstream(kPkg, std::ios::binary) << std::string(8192, 'e');
    }
    void TearDown() override { upd::test::ClearFailures(); }
};

TEST_F(EmmcWriter, ProgramLikeAndOtherComponents) {
    // Chip offset of the program partition (table 11, row 5).
    const uint32_t ulFlash = static_cast<uint32_t>(UPDATE_GetPartTable(11)[5].ullOffset);
    char szFlash[16];
    std::snprintf(szFlash, sizeof szFlash, "0x%x", ulFlash);
    const struct {
        const char* pszName;
        bool bSingle;
        const char* pszDevice;
        std::string announce;
        Words tool;
    } cases[] = {
        {"program, package",
         false, "/dev/mtd5",
         "update CMD :/var/cmdtmp/mmcwrite '/tmp/Program.bin' ext4 0x1000 0x1000 " +
             std::string(szFlash) + " 0x100000\n",
         {"/var/cmdtmp/mmcwrite", kPkg, "ext4", "0x1000", "0x1000", szFlash, "0x100000"}},
        {"kernel, single",
         true,  "/dev/mtd4",
         "update CMD is /var/cmdtmp/mmcwrite '/tmp/Program.bin' 0x1000 0x1000 " +
             std::string(szFlash) + " 0x100000\n",
         {"/var/cmdtmp/mmcwrite", kPkg, "0x1000", "0x1000", szFlash, "0x100000"}        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(upd::test::WriteText("/proc/sys/vm/drop_caches", ""));
        const Call call = RunCall([&] {
            return c.bSingle
                       ? UPDATE_WriteFlashFile(c.pszDevice, kPkg, 0x100000, 3, 4096, 4096, ulFlash)
                       : UPDATE_WriteFlash(c.pszDevice, kPkg, 0x100000, 3, 4096, 4096, ulFlash);
        });
        EXPECT_EQ(call.iResult, 0);
        EXPECT_EQ(call.console, std::string("Begin write flash, mtd:") + c.pszDevice + "\n" +
                                    c.announce + "Write flash over.\n");
        EXPECT_EQ(call.tools, std::vector<Words>{c.tool});
        EXPECT_EQ(upd::test::ReadText("/proc/sys/vm/drop_caches"), "1\n");
    }
}

TEST_F(EmmcWriter, FailureAndConfiguration) {
    upd::test::FailTool("mmcwrite", "always");
    const Call failed =
        RunCall([] { return UPDATE_WriteFlash("/dev/mtd5", kPkg, 0x100000, 3, 4096, 4096, 0); });
    EXPECT_EQ(failed.iResult, -1);
    EXPECT_NE(failed.console.find("update /dev/mtd5 failed!\n"), std::string::npos)
        << failed.console;
    EXPECT_EQ(failed.iPauses, 0);

    ASSERT_TRUE(upd::test::WriteText("/var/runtime/setting", "x"));
    const Call config =
        RunCall([] { return UPDATE_WriteFlash("/dev/mtd3", kPkg, 0, 3, 4096, 4096, 0); });
    EXPECT_EQ(config.iResult, 0);
    EXPECT_EQ(
        config.console,
        "Begin write flash, mtd:/dev/mtd3\nupdate CMD :rm -rf /var/runtime/*\nWrite flash over.\n");
    EXPECT_FALSE(upd::test::ReadText("/var/runtime/setting"));
}

}  // namespace
