/*
 * Checks two version rules of the update worker, the slave boot command revert and the model file
 * copy, against one table. Each row's three version strings go into the global g_stVersionInfo,
 * because both functions take no arguments, and their results and console output are compared with
 * the row. Package state is reset before each row and after the last, so no row's versions reach
 * later tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/update_worker.h"
#include "package/package_state.h"
#include "package/update_version.h"
#include "platform/text_util.h"

namespace {

struct RuleCase {
    const char* pszLocalPub;
    const char* pszLocalInner;
    const char* pszImagePub;
    int iRevert;  // UPDATE_NeedSlaveEnvRevert
    int iCopy;    // UPDATE_NeedCopyModel
};

// Only the first two count as product baselines for the model copy; kBaseM cut short by its last
// characters does not.
constexpr const char* kBaseM = "KWTDM614J207S05-1";
constexpr const char* kBaseX = "KWTDX614J105S19";
constexpr const char* kOther = "SIMNVR7N128B1015P01";

// A missing number after "B31" ranks below 19: B3119 to B31 reverts, while B31 to B3118P05 does
// not.
const RuleCase kRules[] = {
  // Slave boot command: from 19 or above down below 19, on generation 31.
    {"B3119P02", kOther,           "B3118P05", 1, 0},
    {"B3125P00", kOther,           "B3100P99", 1, 0},
    {"B3119P02", kOther,           "B3119P00", 0, 0},
    {"B3118P02", kOther,           "B3117P05", 0, 0},
    {"B3219P02", kOther,           "B3118P05", 0, 0},
    {"B3119",    kOther,           "B31",      1, 0},
    {"B31",      kOther,           "B3118P05", 0, 0},
    {"",         kOther,           "",         0, 0},
 // Model files: product baselines crossing above 29.30.
    {"B3129P30", kBaseM,           "B3129P31", 0, 1},
    {"B3129P30", kBaseM,           "B3129P30", 0, 0},
    {"B3129P30", kBaseX,           "B3130P00", 0, 1},
    {"B3128P99", kBaseM,           "B3129P31", 0, 1},
    {"B3129P31", kBaseM,           "B3130P00", 0, 0},
    {"B3130P00", kBaseM,           "B3131P00", 0, 0},
    {"B3129P30", kOther,           "B3129P31", 0, 0},
    {"B3129P30", "KWTDM614J207S0", "B3129P31", 0, 0},
    {"B3119P30", kBaseM,           "B3118P31", 1, 0},
};

TEST(WorkerRules, VersionTables) {
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(std::string(c.pszLocalPub) + " " + c.pszLocalInner + " -> " + c.pszImagePub);
        upd::ResetPackageState();
        upd::CopyText(g_stVersionInfo.szLocalPubVersion, c.pszLocalPub);
        upd::CopyText(g_stVersionInfo.szLocalInnerVersion, c.pszLocalInner);
        upd::CopyText(g_stVersionInfo.szImagePubVersion, c.pszImagePub);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_NeedSlaveEnvRevert(), c.iRevert);
        EXPECT_EQ(UPDATE_NeedCopyModel(), c.iCopy);
        // The text is joined in call order, revert first; a result of 0 must print nothing.
        std::string expected;
        if (c.iRevert == 1) expected += "\nneed to update slave uboot\n";
        if (c.iCopy == 1) expected += "\nneed to cp Mmodel to 20G\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    upd::ResetPackageState();
}

}  // namespace
