#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "flash_layout.h"
#include "usage.h"

namespace {

constexpr const char* kSlaveUboot = "        slaveuboot      update slave uboot of device\n";
constexpr const char* kSlaveKernel = "        slavekernel     update slave kernel of device\n";
constexpr const char* kSlaveProgram = "        slaveprogram    update slave program of device\n";

// The text on a board with all three slave images (layout 7).
constexpr const char* kFullUsage =
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n"
    "        slaveuboot      update slave uboot of device\n"
    "        slavekernel     update slave kernel of device\n"
    "        slaveprogram    update slave program of device\n"
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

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
