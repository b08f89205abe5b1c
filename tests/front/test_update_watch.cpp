#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "file_text.h"
#include "front/update_watch.h"
#include "install/run_state.h"
#include "package/update_status.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/update_log.h"
#include "temp_dir.h"
#include "test_argv.h"

namespace {

// The worker as the watch sees it: the status after each poll's sleep.
struct Script {
    // Must not be empty. The first entry is the status before any sleep.
    std::vector<UPDATE_STATUS_S> steps;  // the last one stays
    size_t polls = 0;
};
// A global, because the sleep function receives nothing but the seconds and has no other way to
// its script.
Script g_script;

// Called by the watch in place of a real sleep; it counts the poll and publishes the status that
// the next look will see.
void NextStatus(unsigned seconds) {
    EXPECT_EQ(seconds, 1u) << "one poll a second";
    ++g_script.polls;
    // The count is raised first, so the first sleep leads to steps[1]. Past the end the last entry
    // is repeated, which is how a single step describes a stalled worker.
    const size_t i = std::min(g_script.polls, g_script.steps.size() - 1);
    // Held until the function returns, so the status changes as a whole.
    const upd::StatusLock lock;
    g_stStatus = g_script.steps[i];
}

struct WatchCase {
    const char* pszName;
    std::vector<UPDATE_STATUS_S> steps;
    int iResult;
    size_t polls;  // sleeps taken before the watch ended
    const char* pszConsole;
};

// {iErrCode, uRate, bDone}
std::vector<UPDATE_STATUS_S> Rising(int32_t from, size_t every, size_t count) {
    // The rate goes up by one each time "every" steps have passed. Rising(1, 500, 49501) starts at
    // 1 and reaches 100 at index 49500, its last entry.
    std::vector<UPDATE_STATUS_S> steps;
    for (size_t i = 0; i < count; ++i)
        steps.push_back({0, from + static_cast<int32_t>(i / every), 0});
    return steps;
}

// Names the case in test listings instead of its bytes.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const WatchCase& c) {
    return os << c.pszName;
}

class Watch : public testing::TestWithParam<WatchCase> {
  protected:
    void SetUp() override { saved_ = upd::PLAT_SetSleepForTest(&NextStatus); }
    void TearDown() override {
        (void)upd::PLAT_SetSleepForTest(saved_);
        // A case leaves its last status behind, and a stalled one also the gave-up mark, which
        // would spoil the check in the next case.
        upd::ResetRunState();
    }
    upd::SleepFn saved_ = nullptr;
};

TEST_P(Watch, EndsAsTheWorkerDoes) {
    const WatchCase& c = GetParam();
    g_script = Script{c.steps, 0};
    // The watch looks before it sleeps, so step 0 has to be in place already. That is why a worker
    // that is done at once ends after 0 polls.
    g_stStatus = c.steps[0];
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), c.iResult);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
    // Pins when the watch stopped and not just how: a stall limit that is off by one poll shows
    // here.
    EXPECT_EQ(g_script.polls, c.polls);
    EXPECT_EQ(g_bWatchGaveUp.load(), c.iResult == -5) << "only a stall marks the run abandoned";
}

// The watch's first line comes from the driver, before the worker starts;
// the watch itself only reports how the worker ended.
constexpr const char* kBegin = "";

// The watch ends with 0 on the done mark, even at rate 0, or on rate 100 without the mark. A
// nonzero error code of either sign is returned as it is and printed. At rate 0 the first look is
// no rise, so a stall takes 601 sleeps; at 37 it is one, which makes 602. Falling from 50 to 40
// does not restart the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Watch,
    testing::Values(
        WatchCase{
            "Done", {{0, 0, 1}},
             0, 0, kBegin
},
        WatchCase{"Hundred", {{0, 10, 0}, {0, 60, 0}, {0, 100, 0}}, 0, 2, kBegin},
        WatchCase{"Failure", {{0, 10, 0}, {-3, 10, 0}}, -3, 1, "err:-3!\n"},
        WatchCase{"FailureAtOnce", {{4, 0, 0}}, 4, 0, "err:4!\n"},
        // 601 polls without a new highest rate; the first poll at 37 is a rise.
        WatchCase{"StuckAt37", {{0, 37, 0}}, -5, 602, kBegin},
        WatchCase{"StuckAtZero", {{0, 0, 0}}, -5, 601, kBegin},
        WatchCase{"FallingIsNoProgress", {{0, 50, 0}, {0, 40, 0}}, -5, 602, kBegin},
        // A point every 500 polls is never cut off; it ends at 100.
        WatchCase{"SlowButRising", Rising(1, 500, 99 * 500 + 1), 0, 99 * 500, kBegin}),
    [](const testing::TestParamInfo<WatchCase>& row) { return std::string(row.param.pszName); });

TEST(LogStart, NeverWritesThePassword) {
    const upd::test::TempDir dir;
    const std::string log = dir.file("update.log");
    // In the line with "-p -p s3cr;et" the second -p is the password, so it is dropped, and the
    // last word is an ordinary one that stays in the log.
    const struct {
        std::vector<std::string> argv;
        const char* pszLine;
    } kCases[] = {
        {{"update", "-ftp", "10.0.0.1", "-u", "bob", "-p", "s3cr;et", "all"},
         "update -ftp 10.0.0.1 -u bob -p all "                                                                      },
        {{"update", "-ftp", "10.0.0.1", "-password", "s3cr;et", "-w"},
         "update -ftp 10.0.0.1 -password -w "                                                                       },
        {{"update", "-ftp", "10.0.0.1", "all", "-p"},                                 "update -ftp 10.0.0.1 all -p "},
 // The words the parser took as the password, and no others.
        {{"update", "-p", "-p", "s3cr;et"},                                           "update -p s3cr;et "          },
        {{"update", "-ftp", "10.0.0.1", "-u", "-p", "-p", "s3cr;et", "all", "-wait"},
         "update -ftp 10.0.0.1 -u -p -p all -wait "                                                                 },
        {{"update", "-ftp", "10.0.0.1", "-p", "x", "-password", "s3cr;et"},
         "update -ftp 10.0.0.1 -p -password "                                                                       },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszLine);
        upd::LogOpenAtForTest(log.c_str());
        upd::test::Argv args(c.argv);
        // Filled by hand and the same for all lines. It carries the password too, so the check
        // covers the line of request values as well as the words.
        UPDATE_PARA_S stPara{};
        stPara.TransType = 1;
        // Logged in decimal, so 0xE3 appears as 227 below.
        stPara.UpdateType = 0xE3;
        upd::CopyText(stPara.remote, "10.0.0.1");
        upd::CopyText(stPara.user, "bob");
        upd::CopyText(stPara.password, "s3cr;et");
        testing::internal::CaptureStdout();
        UPDATE_LogStart(args.argc(), args.argv(), &stPara);
        const std::string console = testing::internal::GetCapturedStdout();
        // Closed before reading, so that the text has reached the file, which is then removed to
        // let the next line start with an empty log.
        UPDATE_LogClose();
        // An exact match, so the line with the request values must go to the log and not to the
        // console.
        EXPECT_EQ(console, std::string("Start update process: ") + c.pszLine + "\n");
        const std::string text = upd::test::ReadText(log).value_or("");
        (void)std::remove(log.c_str());
        EXPECT_NE(text.find("Start update process: " + std::string(c.pszLine) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(
            text.find("TransType:1, UpdateType:227, ForceFlag:0, remote:10.0.0.1, user:bob\n"),
            std::string::npos)
            << text;
        // Skips the one case where this text was not taken as the password and is expected in the
        // log.
        if (std::string(c.pszLine).find("s3cr;et") == std::string::npos) {
            EXPECT_EQ(text.find("s3cr;et"), std::string::npos) << text;
        }
    }
}

TEST(LogStart, LongLineEndsWithAWholeWord) {
    std::vector<std::string> words = {"update"};
    for (int i = 0; i < 60; ++i) words.push_back("word" + std::to_string(1000 + i));
    upd::test::Argv args(words);
    UPDATE_PARA_S stPara{};
    testing::internal::CaptureStdout();
    UPDATE_LogStart(args.argc(), args.argv(), &stPara);
    const std::string console = testing::internal::GetCapturedStdout();
    // "update " and 56 words of 9 characters fill the 511 characters.
    std::string expected = "Start update process: update ";
    // The count is 7 + 56 * 9 = 511. A 57th word would make 520, so it is left out whole instead
    // of being cut.
    for (int i = 0; i < 56; ++i) expected += "word" + std::to_string(1000 + i) + " ";
    EXPECT_EQ(console, expected + "\n");
}

}  // namespace
