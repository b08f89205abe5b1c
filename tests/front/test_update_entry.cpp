/*
 * Runs the command's entry points on lines that end in the usage text, and compares the return
 * code and the whole console output. Main wraps UPDATE_Main with a made-up argv and a stdout
 * capture. Other tests look up applets by name, call the driver directly, and dirty the
 * process-wide run state to see that a new run resets it. The direct driver call has to choose a
 * flash layout first, which UPDATE_Main otherwise does.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "custom/custom_parts.h"
#include "custom/update_custom.h"
#include "expected_usage.h"
#include "flash/flash_applets.h"
#include "flash/flash_layout.h"
#include "front/update_driver.h"
#include "front/update_entry.h"
#include "install/update_worker.h"
#include "package/update_request.h"
#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/text_util.h"
#include "platform/update_log.h"
#include "temp_dir.h"
#include "test_argv.h"

namespace {

// The literal text, so that a change of the usage text shows here too.
using upd::test::kFullUsage;

struct Outcome {
    int iResult;
    std::string console;
};

// Only lines that end in the usage text or a version report: nothing here
// may reach an update.
Outcome Main(std::vector<std::string> words) {
    upd::test::Argv args(std::move(words));
    // Opened just before the call and read right after it, so the text belongs to this one run and
    // a later Main can open a capture again.
    testing::internal::CaptureStdout();
    const int iResult = UPDATE_Main(args.argc(), args.argv());
    return {iResult, testing::internal::GetCapturedStdout()};
}

// The near misses show that a name must match as a whole: neither other case, a trailing blank, a
// mere prefix nor an empty word finds an applet.
TEST(AppletLookup, ExactCaseSensitiveNames) {
    struct Case {
        const char* pszWord;
        UPDATE_APPLET_FN pfnExpected;
    };
    const Case kCases[] = {
        {"update",         &UPDATE_Main             },
        {"flashcp",        &UPDATE_FlashcpMain      },
        {"flash_eraseall", &UPDATE_FlashEraseallMain},
        {"Flashcp",        nullptr                  },
        {"FLASHCP",        nullptr                  },
        {"flashcp ",       nullptr                  },
        {"flash",          nullptr                  },
        {"Update",         nullptr                  },
        {"program",        nullptr                  },
        {"",               nullptr                  },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.pszWord + "'");
        EXPECT_EQ(UPDATE_FindApplet(c.pszWord), c.pfnExpected);
    }
}

// The same text as for -help, but with -1: a bare call counts as a failure, a request for help
// does not.
TEST(UpdateMain, NoArgumentsPrintsUsageAndFails) {
    const Outcome run = Main({"update"});
    EXPECT_EQ(run.iResult, -1);
    EXPECT_EQ(run.console, kFullUsage);
}

TEST(UpdateMain, HelpPrintsUsageOnceAlsoThroughTheUpdateApplet) {
    struct Case {
        std::vector<std::string> words;
    };
    // An "update" behind the program name selects the applet and must not reach the parser as an
    // option; the last line repeats it. As the output is compared whole, a second usage text from
    // an outer level would fail.
    const Case kCases[] = {
        {{"update", "-help"}},
        {{"update", "-h"}},
        {{"update", "update", "-help"}},
        {{"/tmp/memupdate", "update", "update", "-h"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.words.size());
        const Outcome run = Main(c.words);
        EXPECT_EQ(run.iResult, 0);
        EXPECT_EQ(run.console, kFullUsage);
    }
}

// What an earlier run in the same process left, in every room that holds
// run state, is gone.
TEST(UpdateMain, ClearsTheRunStateAndChoosesTheLayout) {
    const upd::test::TempDir dir;
    // Leaves the last byte alone, so that the text keeps room for its terminator.
    std::memset(szUpdatePara, 'x', sizeof szUpdatePara - 1);
    g_stStatus.uRate = 55;
    g_stStatus.iErrCode = -4;
    g_stDownloadStat.ulStat = 4;
    g_bCarriedRunning = true;
    g_bWatchGaveUp = true;
    UPDATE_MarkWorkerEnded();
    (void)upd::CopyText(g_stVersionInfo.szLocalPubVersion, "B1015P01");
    g_bServicesStopped = 1;
    upd::CustomOutcomeNote("res.zip not stored");
    upd::LogOpenAtForTest(dir.file("update.log").c_str());
    // Starting from null shows that the layout found afterwards was chosen by this run.
    g_pstFlashLayout = nullptr;
    // A line without options is enough: the state is reset before the usage text ends the run with
    // -1.
    const Outcome run = Main({"update"});
    EXPECT_EQ(run.iResult, -1);
    EXPECT_STREQ(szUpdatePara, "");
    EXPECT_EQ(g_stStatus.uRate, 0);
    EXPECT_EQ(g_stStatus.iErrCode, 0);
    EXPECT_EQ(g_stDownloadStat.ulStat, 0u);
    EXPECT_FALSE(g_bCarriedRunning);
    EXPECT_FALSE(g_bWatchGaveUp);
    // A limit of 0 asks for the mark without waiting for a worker.
    EXPECT_FALSE(UPDATE_AwaitWorkerEndFor(0)) << "the earlier worker's end mark";
    EXPECT_STREQ(g_stVersionInfo.szLocalPubVersion, "");
    EXPECT_EQ(g_bServicesStopped, 0);
    char szUndone[64] = "";
    // The buffer receives the note when one is left, so a failure prints it.
    EXPECT_FALSE(upd::CustomNotApplied(szUndone, static_cast<int>(sizeof szUndone))) << szUndone;
    EXPECT_FALSE(UPDATE_LogIsOpen());
    // Stops the test here, since the next checks read through the pointer.
    ASSERT_NE(g_pstFlashLayout, nullptr);
    EXPECT_EQ(g_pstFlashLayout->ulSupportType, 0x27ffu);
    EXPECT_EQ(g_pstFlashLayout->pstPartTable, UPDATE_GetPartTable(7));
}

TEST(RunDriver, UsageRequestEndsWithZero) {
    // UPDATE_Main is bypassed, so the layout has to be set here before the driver runs.
    ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
    // With -w in front, the help request is not the first option and must still be found.
    upd::test::Argv args({"update", "-w", "-help"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_RunDriver(args.argc(), args.argv()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kFullUsage);
}

}  // namespace
