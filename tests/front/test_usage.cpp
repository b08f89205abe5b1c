/*
 * Checks what UPDATE_PrintUsage writes to standard output, in full for the layout the board
 * initialises and with slave lines missing for other layouts. The expected texts all come from
 * kFullUsage, out of which Without cuts the lines a layout does not support. UsageOn points the
 * global g_pstFlashLayout at the layout under test for one captured call and then puts the old
 * pointer back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "expected_usage.h"
#include "flash/flash_layout.h"
#include "front/usage.h"

namespace {

constexpr const char* kSlaveUboot = "        slaveuboot      update slave uboot of device\n";
constexpr const char* kSlaveKernel = "        slavekernel     update slave kernel of device\n";
constexpr const char* kSlaveProgram = "        slaveprogram    update slave program of device\n";

using upd::test::kFullUsage;

// Removes the first occurrence of line; a line that does not occur leaves the text as it was.
std::string Without(std::string text, const std::string& line) {
    const size_t pos = text.find(line);
    if (pos != std::string::npos) text.erase(pos, line.size());
    return text;
}

std::string UsageOn(const UPDATE_FLASH_LAYOUT_S* pstLayout) {
    const UPDATE_FLASH_LAYOUT_S* const pstSaved = g_pstFlashLayout;
    g_pstFlashLayout = pstLayout;
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    std::string text = testing::internal::GetCapturedStdout();
    g_pstFlashLayout = pstSaved;
    return text;
}

TEST(PrintUsage, ExactTextOnTheBoardInUse) {
    const UPDATE_FLASH_LAYOUT_S* pstLayout = nullptr;
    ASSERT_EQ(UPDATE_InitFlashLayout(&pstLayout), 0);
    EXPECT_EQ(UsageOn(pstLayout), kFullUsage);
}

TEST(PrintUsage, SlaveLinesFollowTheSupportedImages) {
    struct Case {
        uint32_t ulSupport;
        bool bUboot;
        bool bKernel;
        bool bProgram;
    };
    // Bit 0x0100 stands for the boot loader line, 0x0200 for the kernel and 0x0400 for the
    // program: 0x0600 keeps the last two, and 0x00ff keeps none.
    constexpr Case kCases[] = {
        {0x27ff, true,  true,  true },
        {0x00ff, false, false, false},
        {0x0100, true,  false, false},
        {0x0200, false, true,  false},
        {0x0400, false, false, true },
        {0x0600, false, true,  true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("support " + std::to_string(c.ulSupport));
        UPDATE_FLASH_LAYOUT_S stLayout{};
        stLayout.ulSupportType = c.ulSupport;
        std::string expected = kFullUsage;
        if (!c.bUboot) expected = Without(expected, kSlaveUboot);
        if (!c.bKernel) expected = Without(expected, kSlaveKernel);
        if (!c.bProgram) expected = Without(expected, kSlaveProgram);
        EXPECT_EQ(UsageOn(&stLayout), expected);
    }
}

TEST(PrintUsage, NoLayoutChosenShowsNoSlaveLines) {
    EXPECT_EQ(UsageOn(nullptr),
              Without(Without(Without(kFullUsage, kSlaveUboot), kSlaveKernel), kSlaveProgram));
}

}  // namespace
