// Runs inside a simulated device: writes the status files under /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "device_guard.h"
#include "file_text.h"
#include "package/package_state.h"
#include "package/update_status.h"
#include "platform/unique_fd.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;

constexpr const char* kPackage = "/tmp/Program.bin";

// SetUp clears the progress file, the status file and the package. Tests that walk a table call it
// again for each row, because gtest runs it just once per test.
class ProgressFiles : public testing::Test {
  protected:
    void SetUp() override {
        upd::ResetPackageState();
        (void)::unlink(UPDATE_RATE_FILE);
        (void)::unlink(UPDATE_DOWNLOAD_STAT_FILE);
        (void)::unlink(kPackage);
    }
    void TearDown() override { upd::ResetPackageState(); }

    // A filled-in URL is what the code under test takes as the sign of a download in this process.
    // Call this after SetUp, which resets the state.
    static void StartDownload() {
        std::strcpy(g_stDownloadStat.szUrl, "http://127.0.0.1/Program.bin");
    }
};

struct RateCase {
    const char* pszName;
    bool bDownload;                   // an HTTP download started in this process
    std::optional<std::string> stat;  // download status file content, none: missing
    uint32_t uRate;
    std::string file;  // progress file afterwards
    // Expected g_stStatus.uRate: the number in the file, except on failure, where the file says
    // 101 and this is 0.
    int32_t iRate;
    int32_t iErrCode;
    std::string console;
    // The package is gone afterwards; the download status file must then be gone too.
    bool bPackageRemoved;
};

// With a download, the published rate is the mean of both rates, rounded down: 99 and 61 give 160
// / 2 = 80, 33 and 0 give 16. Without one, the caller's rate is published unchanged and the status
// file has no effect.
TEST_F(ProgressFiles, SetRateMixesTheDownload) {
    const std::string done = "Stat:0,DownladRate:100";
    // A failed or missing download status overrides the caller's rate: the file gets 101 and the
    // package is removed. If the caller itself passes 101, even a Stat:2 record prints nothing and
    // the package stays. Unreadable numbers count as 0, so "garbage" with 40 gives (0 + 40) / 2 =
    // 20.
    const RateCase cases[] = {
        {"no download",                     false, std::nullopt,                    65,  "65",  65,  0,  "",                            false},
        {"no download, file unread",        false, "Stat:2,DownladRate:0",          65,  "65",  65,  0,  "",                            false},
        {"after a download",                true,  done,                            60,  "80",  80,  0,  "",                            false},
        {"100 stays 100",                   true,  done,                            100, "100", 100, 0,  "",                            false},
        {"failure not mixed",               true,  "Stat:2,DownladRate:100",        101, "101", 0,   -1, "",                            false},
        {"half way",                        true,  "Stat:0,DownladRate:50",         0,   "25",  25,  0,  "",                            false},
        {"initialised",                     true,  "Stat:1,DownladRate:0",          20,  "10",  10,  0,  "",                            false},
        {"rounded down",                    true,  "Stat:0,DownladRate:33",         0,   "16",  16,  0,  "",                            false},
        {"two odd values",                  true,  "Stat:0,DownladRate:99",         61,  "80",  80,  0,  "",                            false},
        {"100 with the download half done", true,  "Stat:0,DownladRate:50",         100, "75",  75,  0,  "",
         false                                                                                                                               },
 // A download rate beyond 100 counts as a finished download.
        {"download rate 1000",              true,  "Stat:0,DownladRate:1000",       100, "100", 100, 0,  "",                            false},
        {"download rate 1000, start",       true,  "Stat:1,DownladRate:1000",       0,   "50",  50,  0,  "",                            false},
        {"largest download rate",           true,  "Stat:0,DownladRate:4294967295", 100, "100", 100, 0,  "",
         false                                                                                                                               },
        {"unreadable numbers",              true,  "garbage",                       40,  "20",  20,  0,  "",                            false},
        {"status file missing",             true,  std::nullopt,                    50,  "101", 0,   -1, "Download failed err is[4]\n",
         true                                                                                                                                },
        {"too small",                       true,  "Stat:2,DownladRate:100",        0,   "101", 0,   -1,
         "Download failed err is[2]\n",                                                                                                 true },
        {"download failed",                 true,  "Stat:4,DownladRate:7",          85,  "101", 0,   -1,
         "Download failed err is[4]\n",                                                                                                 true },
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        if (c.bDownload) StartDownload();
        if (c.stat) {
            ASSERT_TRUE(WriteText(UPDATE_DOWNLOAD_STAT_FILE, *c.stat));
        }
        // The package has to exist before the call, or its absence afterwards would prove nothing.
        ASSERT_TRUE(WriteText(kPackage, "package"));
        testing::internal::CaptureStdout();
        UPDATE_SetRate(c.uRate);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE).value_or("<none>"), c.file);
        EXPECT_EQ(g_stStatus.uRate, c.iRate);
        EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
        EXPECT_EQ(g_stStatus.bDone, 0);
        EXPECT_EQ(::access(kPackage, F_OK) != 0, c.bPackageRemoved);
        if (c.bPackageRemoved) {
            EXPECT_NE(::access(UPDATE_DOWNLOAD_STAT_FILE, F_OK), 0);
        }
    }
}

// The progress file says 101 for each code. A code of 0 would look like success in iErrCode, so it
// is stored as -1; the other codes, the positive 4 included, are kept.
TEST_F(ProgressFiles, SetFailedMarksTheFailure) {
    const struct {
        int32_t iCode;
        int32_t iErrCode;
    } cases[] = {
        {-4, -4},
        {0,  -1},
        {4,  4 },
        {-5, -5}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iCode);
        SetUp();
        UPDATE_SetRate(60);
        UPDATE_SetFailed(c.iCode);
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE).value_or("<none>"), "101");
        EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
    }
}

TEST_F(ProgressFiles, SetStatusKeepsTheRateOnError) {
    UPDATE_SetStatus(0, 40, 0);
    // The error call also carries 99 and 1, and neither may arrive: the rate stays 40 and bDone
    // stays 0.
    UPDATE_SetStatus(-2, 99, 1);
    EXPECT_EQ(g_stStatus.iErrCode, -2);
    EXPECT_EQ(g_stStatus.uRate, 40);
    EXPECT_EQ(g_stStatus.bDone, 0);
    UPDATE_SetStatus(-3, 0, 0);
    EXPECT_EQ(g_stStatus.iErrCode, -3);
    // A later success does not clear the recorded error, but its done flag is still taken over.
    UPDATE_SetStatus(0, 0, 1);
    EXPECT_EQ(g_stStatus.iErrCode, -3);
    EXPECT_EQ(g_stStatus.bDone, 1);
}

// Returns the permission bits without the file type, or 0 if the file cannot be examined, which
// matches none of the modes expected below.
mode_t ModeOf(const char* pszPath) {
    struct stat st {};
    return ::stat(pszPath, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A rewrite must drop the rest of a longer line: 5 written over 100 without truncation would leave
// 500.
TEST_F(ProgressFiles, ShorterLinesReplaceLongerOnes) {
    // With a umask of 0 the files show the full mode they are created with. The mask belongs to
    // the whole process and is put back at the end; the checks in between are EXPECT, so a failed
    // one cannot skip that.
    const mode_t saved = ::umask(0);
    UPDATE_SetRate(100);
    UPDATE_SetRate(5);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE).value_or("<none>"), "5");
    EXPECT_EQ(ModeOf(UPDATE_RATE_FILE), 0644u);

    g_stDownloadStat.ulStat = UPDATE_DL_OK;
    g_stDownloadStat.ulDownladRate = 100;
    EXPECT_EQ(UPDATE_WriteDownloadStat(), 0);
    g_stDownloadStat.ulDownladRate = 5;
    EXPECT_EQ(UPDATE_WriteDownloadStat(), 0);
    EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE).value_or("<none>"), "Stat:0,DownladRate:5");
    EXPECT_EQ(ModeOf(UPDATE_DOWNLOAD_STAT_FILE), 0777u);
    ::umask(saved);
}

// Writing the download status also publishes the overall progress. The update's own part is still
// at 0, so a download at 50 gives (50 + 0) / 2 = 25. The failure states publish 101 whatever their
// rate, yet the write itself returns 0.
TEST_F(ProgressFiles, WriteDownloadStatPublishesTheMixedRate) {
    const struct {
        const char* pszName;
        bool bDownload;
        uint32_t uStat;
        uint32_t uDlRate;
        std::string rate;
    } cases[] = {
        {"no download", false, UPDATE_DL_OK,        50,  "0"  },
        {"half way",    true,  UPDATE_DL_OK,        50,  "25" },
        {"finished",    true,  UPDATE_DL_OK,        100, "50" },
        {"too small",   true,  UPDATE_DL_TOO_SMALL, 100, "101"},
        {"failed",      true,  UPDATE_DL_FAILED,    3,   "101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        if (c.bDownload) StartDownload();
        g_stDownloadStat.ulStat = c.uStat;
        g_stDownloadStat.ulDownladRate = c.uDlRate;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_WriteDownloadStat(), 0);
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE).value_or("<none>"), c.rate);
    }
}

// The kernel lists a request waiting for a flock as "-> FLOCK" on the file's
// device and inode: the condition that some thread of this process now waits
// for the lock that fd holds.
bool WaitForBlockedFlock(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // The id holds the pid, the device numbers in hex and the inode in decimal, as a lock line
    // shows them. The outer spaces keep pid 12 from matching inside 112.
    char szId[64];
    (void)std::snprintf(szId, sizeof szId, " %d %02x:%02x:%llu ", static_cast<int>(::getpid()),
                        major(st.st_dev), minor(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino));
    // The limit turns a writer that never blocks into a failed test instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The list is opened anew in each round, because a stream already read to its end would
        // not show a request queued later.
        std::ifstream locks("/proc/.kernel/locks");
        for (std::string line; std::getline(locks, line);) {
            // Both parts must be on one line: the arrow alone may belong to another file, and the
            // id alone may be the holder's entry.
            if (line.find("-> FLOCK") != std::string::npos &&
                line.find(szId) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

// The writer must take the lock before it changes the file. The test holds the lock until the
// kernel shows the writer waiting, so the result does not depend on a sleep.
TEST_F(ProgressFiles, WriteDownloadStatWaitsForTheLock) {
    ASSERT_TRUE(WriteText(UPDATE_DOWNLOAD_STAT_FILE, "Stat:1,DownladRate:0"));
    // A flock belongs to the open file description, so the lock taken here blocks a writer that
    // opens the file itself, even within one process.
    const upd::UniqueFd reader(::open(UPDATE_DOWNLOAD_STAT_FILE, O_RDONLY));
    ASSERT_TRUE(reader.valid());
    ASSERT_EQ(::flock(reader.get(), LOCK_EX), 0);

    g_stDownloadStat.ulStat = UPDATE_DL_OK;
    g_stDownloadStat.ulDownladRate = 42;
    std::atomic<bool> bDone{false};
    std::thread writer([&bDone] {
        (void)UPDATE_WriteDownloadStat();
        bDone = true;
    });
    ASSERT_TRUE(WaitForBlockedFlock(reader.get())) << "the writer never waited for the lock";
    EXPECT_FALSE(bDone.load());
    // The old text is still whole, so the writer did not truncate the file before it had the lock.
    // The lock is advisory and does not stop a plain read.
    EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE).value_or("<none>"), "Stat:1,DownladRate:0");
    ASSERT_EQ(::flock(reader.get(), LOCK_UN), 0);
    writer.join();
    EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE).value_or("<none>"), "Stat:0,DownladRate:42");
}

TEST_F(ProgressFiles, InitDownloadStatResetsTheRecord) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_InitDownloadStat(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid param.");

    ASSERT_TRUE(WriteText(UPDATE_DOWNLOAD_STAT_FILE, "Stat:0,DownladRate:100"));
    // Each field checked below starts with something other than its reset value, so one that the
    // call forgets would show.
    UPDATE_DOWNLOAD_STAT_S st{};
    st.dDlTotal = 5e6;
    st.dDlNow = 1e6;
    st.ulStat = UPDATE_DL_FAILED;
    st.ulDownladRate = 20;
    std::strcpy(st.szUrl, "http://127.0.0.1/x");
    std::strcpy(st.szFilePath, kPackage);
    EXPECT_EQ(UPDATE_InitDownloadStat(&st), 0);
    EXPECT_EQ(st.dDlTotal, 0);
    EXPECT_EQ(st.dDlNow, 0);
    EXPECT_EQ(st.ulStat, UPDATE_DL_INIT);
    EXPECT_EQ(st.ulDownladRate, 0u);
    EXPECT_STREQ(st.szUrl, "");
    EXPECT_STREQ(st.szFilePath, "");
    EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE).value_or("<none>"), "Stat:1,DownladRate:0");
    // No progress is published here.
    EXPECT_NE(::access(UPDATE_RATE_FILE, F_OK), 0);
}

// A missing file reads as failed, but an empty one as UPDATE_DL_OK, because a number that is
// absent counts as 0. Likewise "Stat:1" alone gives a rate of 0.
TEST_F(ProgressFiles, ReadDownloadStat) {
    const struct {
        const char* pszName;
        std::optional<std::string> content;
        uint32_t uRate;
        uint32_t uStat;
    } cases[] = {
        {"missing",   std::nullopt,             0,   UPDATE_DL_FAILED   },
        {"running",   "Stat:0,DownladRate:37",  37,  UPDATE_DL_OK       },
        {"too small", "Stat:2,DownladRate:100", 100, UPDATE_DL_TOO_SMALL},
        {"no rate",   "Stat:1",                 0,   UPDATE_DL_INIT     },
        {"empty",     "",                       0,   UPDATE_DL_OK       },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        if (c.content) {
            ASSERT_TRUE(WriteText(UPDATE_DOWNLOAD_STAT_FILE, *c.content));
        }
        // No row expects 99 or UPDATE_DL_UNREADABLE, so an output that the call leaves untouched
        // is noticed.
        uint32_t uRate = 99;
        uint32_t uStat = UPDATE_DL_UNREADABLE;
        UPDATE_ReadDownloadStat(&uRate, &uStat);
        EXPECT_EQ(uRate, c.uRate);
        EXPECT_EQ(uStat, c.uStat);
    }
}

}  // namespace
