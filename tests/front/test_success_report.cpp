/*
 * Checks what UPDATE_ReportSuccess prints after an update, which depends on the image bits
 * requested and on those the board supports. The fixture's Report sets both, captures the console
 * and returns the text. The table test feeds it bit combinations, while the other two follow the
 * same call into the log file and through the customisation notes. Those notes last until
 * ResetRunState, so the last test resets before and after.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "custom/custom_parts.h"
#include "custom/update_custom.h"
#include "flash/flash_layout.h"
#include "front/device_reports.h"
#include "install/run_state.h"
#include "platform/update_log.h"
#include "temp_dir.h"

namespace {

class SuccessReport : public testing::Test {
  protected:
    // gtest runs this after a failed test too, so the global does not keep pointing at layout_,
    // which dies with the fixture.
    void TearDown() override { g_pstFlashLayout = saved_; }

    std::string Report(uint16_t uType, uint32_t uSupport) {
        layout_.ulSupportType = uSupport;
        g_pstFlashLayout = &layout_;
        UPDATE_PARA_S stPara{};
        stPara.UpdateType = uType;
        testing::internal::CaptureStdout();
        UPDATE_ReportSuccess(&stPara);
        return testing::internal::GetCapturedStdout();
    }

    // Initialised anew for each test when the fixture is built, hence before Report replaces the
    // pointer.
    const UPDATE_FLASH_LAYOUT_S* saved_ = g_pstFlashLayout;
    UPDATE_FLASH_LAYOUT_S layout_{};
};

struct ReportCase {
    const char* pszName;
    uint16_t uType;
    uint32_t uSupport;
    const char* pszExpected;
};

// The request 0x00A3 gives the single "all" line on a board with 0x27FF, even with the slave bits
// 0x0700 added. On a board with 0x001F it is listed image by image, and activex and oem appear
// although 0x0020 and 0x0080 are not in the support mask. Bit 0x0040 silences the report.
const ReportCase kReportCases[] = {
    {"all on a board with more",   0x00A3, 0x27FF, "update all success!\n"                            },
    {"all with slave images",      0x07A3, 0x27FF, "update all success!\n"                            },
    {"handover request",           0x00E3, 0x27FF, ""                                                 },
    {"handover alone",             0x0040, 0x27FF, ""                                                 },
    {"program and uImage",         0x0003, 0x27FF, "update uImage success!\nupdate program success!\n"},
    {"bootlogo and uboot",         0x0014, 0x27FF, "update uboot success!\nupdate bootlogo success!\n"},
    {"config and tvconfig",        0x0808, 0x27FF, "update config success!\n"                         },
    {"slave images",               0x0700, 0x27FF,
     "update slave_uboot success!\nupdate slave_kernel success!\nupdate slave_program success!\n"     },
    {"all on a board without web", 0x00A3, 0x001F,
     "update uImage success!\nupdate program success!\nupdate activex success!\n"
     "update oem success!\n"                                                                          },
    {"oem alone",                  0x0080, 0x00FF, "update oem success!\n"                            },
};

TEST_F(SuccessReport, ReportsByImageBit) {
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Report(c.uType, c.uSupport), c.pszExpected);
    }
}

TEST_F(SuccessReport, RecordsCarryTheCommonModule) {
    const upd::test::TempDir dir;
    const std::string log = dir.file("update.log");
    upd::LogOpenAtForTest(log.c_str());
    (void)Report(0x00A3, 0x27FF);
    // Closed before the file is read back, so the check does not depend on when records are
    // flushed.
    UPDATE_LogClose();
    std::ostringstream content;
    content << std::ifstream(log).rdbuf();
    EXPECT_NE(content.str().find("[update_comm "), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("]update all success!\n"), std::string::npos) << content.str();
}

// The images are written, but the device lacks part of its customisation:
// said after the success, and not again after the next start.
TEST_F(SuccessReport, ACustomisationNotAppliedFollowsTheSuccess) {
    upd::ResetRunState();
    upd::CustomOutcomeNote("cfginfo.txt not loaded");
    upd::CustomOutcomeNote("res.zip not stored");
    // The notes share one line, joined by commas in the order they were added.
    EXPECT_EQ(Report(0x00A3, 0x27FF),
              "update all success!\n"
              "update oem customisation not applied: cfginfo.txt not loaded, res.zip not stored\n");
    EXPECT_EQ(Report(0x00E3, 0x27FF), "");  // the carried updater reports
    // Dropping the notes stands in for the next start: the report after it is the plain success
    // line.
    upd::ResetRunState();
    EXPECT_EQ(Report(0x0001, 0x27FF), "update uImage success!\n");
}

}  // namespace
