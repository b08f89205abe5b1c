// The pass plan: which passes a request makes on a board, in which order,
// which of them the package's own updater takes over, and which bits the
// checks before the first erase look at.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "flash/flash_layout.h"
#include "install/install_plan.h"
#include "package/update_request.h"

namespace {

// "<pass name> <bits>", then " hand-over" and " unchecked" (no checksum
// test) where they apply; the passes in their order.
std::string Describe(const upd::InstallPlan& plan) {
    std::string text;
    for (const upd::InstallPass& pass : plan.Passes()) {
        char szBits[16];
        (void)std::snprintf(szBits, sizeof szBits, " 0x%04x", pass.ulUpdateType);
        text += (text.empty() ? "" : ", ") + std::string(pass.pszImageName) + szBits;
        if (pass.bHandOver) text += " hand-over";
        if (!pass.bCheckCrc) text += " unchecked";
    }
    return text;
}

struct PlanCase {
    const char* pszName;
    uint16_t usType;    // UpdateType of the request
    uint32_t ulLayout;  // the board's layout id
    bool bCarries;      // the package carries an updater
    bool bForced;       // ForceFlag 1
    const char* pszPasses;
    uint32_t ulPassBits;  // what the checks read
    uint32_t ulOwnBits;
};

// Layout 7: 0x27ff, every bit of "all"; layout 1: 0x1f, no web files or OEM
// resources; layout 9: 0xdf, no web files; layout 6: 0x8ff, tvconfig.
// clang-format off
const PlanCase kCases[] = {
  // name, UpdateType, layout, carries an updater, forced;
  // the passes; the bits the checks read (all, own pass)
    {"all, carried updater",            0x00E3, 7, true,  false,
     "All.bin 0x00e3 hand-over",
     0x00E3, 0x0000},
    {"all, no carried updater",         0x00E3, 7, false, false,
     "All.bin 0x00e3",
     0x00E3, 0x0000},
    {"all, relaunched (no handover)",   0x00A3, 7, true,  false,
     "All.bin 0x00a3",
     0x00A3, 0x0000},
    {"all, forced",                     0x00E3, 7, true,  true,
     "All.bin 0x00e3 hand-over unchecked",
     0x00E3, 0x0000},
    {"all and boot loader",             0x00E7, 7, true,  false,
     "All.bin 0x00e3 hand-over, Uboot.bin 0x0044 hand-over",
     0x00E7, 0x0004},
    {"all, boot loader, no hand-over",  0x00A7, 7, false, false,
     "All.bin 0x00a3, Uboot.bin 0x0004",
     0x00A7, 0x0004},
    {"kernel and boot loader",          0x0005, 7, false, false,
     "uImage.bin 0x0001, Uboot.bin 0x0004",
     0x0005, 0x0005},
    {"kernel, boot loader, hand-over",  0x0045, 7, true,  false,
     "uImage.bin 0x0041 hand-over, Uboot.bin 0x0044 hand-over",
     0x0045, 0x0005},
    {"kernel and configuration",        0x0009, 7, false, false,
     "uImage.bin 0x0001, Config.bin 0x0008",
     0x0009, 0x0009},
    {"kernel, forced",                  0x0001, 7, false, true,
     "uImage.bin 0x0001 unchecked",
     0x0001, 0x0001},
    {"slave bits only",                 0x0700, 7, true,  false,
     "SlaveUboot.bin 0x0100, SlaveKernel.bin 0x0200, SlaveProgram.bin 0x0400",
     0x0700, 0x0700},
    {"single bits in bit order",        0x071E, 7, false, false,
     "Program.bin 0x0002, Uboot.bin 0x0004, Config.bin 0x0008, Bootlog.bin 0x0010, "
     "SlaveUboot.bin 0x0100, SlaveKernel.bin 0x0200, SlaveProgram.bin 0x0400",
     0x071E, 0x071E},
    {"tvconfig",                        0x0801, 6, false, false,
     "uImage.bin 0x0001, TvConfig.bin 0x0800",
     0x0801, 0x0801},
    {"all but the web files",           0x0083, 7, false, false,
     "uImage.bin 0x0001, Program.bin 0x0002, Oem.bin 0x0080",
     0x0083, 0x0083},
    {"all, board without OEM",          0x0043, 1, true,  false,
     "All.bin 0x0043 hand-over",
     0x0043, 0x0000},
    {"all, board without web files",    0x00C3, 9, true,  false,
     "All.bin 0x00c3 hand-over",
     0x00C3, 0x0000},
    {"all, no web files, no hand-over", 0x0083, 9, true,  false,
     "All.bin 0x0083",
     0x0083, 0x0000},
    {"only the handover bit",           0x0040, 7, true,  false,
     "",
     0x0040, 0x0000},
};
// clang-format on

TEST(InstallPlan, PassesByRequestBoardAndPackage) {
    for (const PlanCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const UPDATE_FLASH_LAYOUT_S* pstLayout = UPDATE_GetFlashLayout(c.ulLayout);
        ASSERT_NE(pstLayout, nullptr);
        UPDATE_PARA_S stPara{};
        stPara.UpdateType = c.usType;
        stPara.ForceFlag = c.bForced ? 1 : 0;
        const upd::InstallPlan plan = upd::PlanInstall(stPara, *pstLayout, c.bCarries);
        EXPECT_EQ(Describe(plan), c.pszPasses);
        EXPECT_EQ(plan.ulPassBits, c.ulPassBits);
        EXPECT_EQ(plan.ulOwnPassBits, c.ulOwnBits);
    }
}

// The update record and the "all" pass follow the same rule: every bit of
// the set where the board has it, and only there.
TEST(InstallPlan, CoversAllComparesTheWholeSetWithTheBoard) {
    EXPECT_TRUE(upd::CoversAll(0x00E3, 0x27ff));
    EXPECT_TRUE(upd::CoversAll(0x00A3, 0x27ff));
    EXPECT_FALSE(upd::CoversAll(0x0083, 0x27ff));
    EXPECT_TRUE(upd::CoversAll(0x0003, 0x1f));
    EXPECT_FALSE(upd::CoversAll(0x0023, 0x1f));
}

}  // namespace
