// Runs inside a simulated device: starts processes and counts them with the
// device's pidof, writes /tmp, and waits through the device's scaled sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_guard.h"
#include "device_journal.h"
#include "file_text.h"
#include "front/update_watch.h"
#include "install/run_state.h"
#include "package/carried_updater.h"
#include "package/update_status.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

using upd::test::ReadText;

// A process whose argv[0] is pszName, in a process group of its own, ended
// by its group id when the test is done with it.
class NamedProcess {
  public:
    explicit NamedProcess(const char* pszName) {
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)::setpgid(0, 0);
            // The trailing command keeps the shell itself alive under the name.
            ::execl("/bin/sh", pszName, "-c", "sleep 100000; :", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0) (void)::setpgid(pid_, pid_);  // whichever of the two runs first
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    ~NamedProcess() {
        if (pid_ <= 0) return;
        (void)::kill(-pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

// pidof sees a process once it has executed its program.
bool AwaitCount(const char* pszName, int iCount) {
    for (int i = 0; i < 500; ++i) {
        if (FUNC_CountPid(pszName) == iCount) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(CountPid, CountsTheProcessesOfAName) {
    UPDATE_LogOpen();
    EXPECT_EQ(FUNC_CountPid("countme"), -1) << "pidof prints nothing for no process";
    {
        const NamedProcess first("countme");
        EXPECT_TRUE(AwaitCount("countme", 1));
        const NamedProcess second("countme");
        EXPECT_TRUE(AwaitCount("countme", 2));
        EXPECT_FALSE(ReadText("/tmp/psResult").has_value()) << "the probe file is removed";
    }
    EXPECT_EQ(FUNC_CountPid(nullptr), -1);
    EXPECT_EQ(FUNC_CountPid(""), -1);
    UPDATE_LogClose();
    const std::string log = ReadText(UPDATE_LOG_PATH).value_or("");
    EXPECT_NE(log.find("]fgets psResult file failed"), std::string::npos) << log;
    EXPECT_NE(log.find("]Runing countme count is: 2\n"), std::string::npos) << log;
}

TEST(CountPid, NameReachesPidofAsOneWord) {
    // No "/": pidof matches the name against the program's base name.
    const char* pszName = "count me;$(touch pwned)";
    const NamedProcess hostile(pszName);
    EXPECT_TRUE(AwaitCount(pszName, 1));
    EXPECT_NE(::access("pwned", F_OK), 0);
    const auto calls = upd::test::ToolCalls("pidof");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"pidof", pszName}));
}

// The sleep scale of this device ("" when sleeps take their real time).
std::string SleepScale() {
    const std::string conf = ReadText("/.devsim/device.conf").value_or("");
    const size_t at = conf.find("sleep_scale=");
    if (at == std::string::npos) return "";
    const size_t begin = at + 12;
    return conf.substr(begin, conf.find('\n', begin) - begin);
}

// Ten minutes of device time: only in a device whose sleeps are scaled
// (ctest runs this case so, as WatchStall.AcceleratedDevice).
TEST(WatchStall, WorkerStuckAt37GivesUp) {
    const std::string scale = SleepScale();
    if (scale.empty() || std::stod(scale) > 0.01)
        GTEST_SKIP() << "needs --sleep-scale 0.01 or less";
    upd::ResetRunState();
    std::promise<void> release;
    std::thread worker([done = release.get_future()]() mutable {
        UPDATE_SetRate(37);
        done.wait();  // stuck, as a worker waiting for something that never comes
    });
    // The rate is published before the watch would miss it.
    while (true) {
        const upd::StatusLock lock;
        if (g_stStatus.uRate == 37) break;
    }
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    release.set_value();
    worker.join();
    EXPECT_EQ(ReadText("/tmp/update_rate.log"), "37");
}

// The hand-over: this process's worker waits at 20 while the carried updater
// (here a script in its place) installs and publishes in the progress file.
// Its publications count as progress; a carried updater that publishes
// nothing new is cut off as any stalled worker is.
TEST(WatchStall, CarriedUpdaterProgressCounts) {
    const std::string scale = SleepScale();
    if (scale.empty() || std::stod(scale) > 0.01)
        GTEST_SKIP() << "needs --sleep-scale 0.01 or less";
    // Each script notes its process id first, so that a stalled one can be
    // ended by it.
    const struct {
        const char* pszName;
        const char* pszScript;
        int iWatch;
    } kCases[] = {
  // 25 minutes of installing, a new value every 50 seconds.
        {"publishing",
         "i=60; while [ $i -lt 90 ]; do sleep 50; i=$((i+1)); printf $i >/tmp/update_rate.log; "
         "done",                                                                      0 },
        {"silent",     "exec sleep 100000",                                           -5},
        {"same value", "while :; do printf 60 >/tmp/update_rate.log; sleep 10; done", -5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetRunState();
        (void)std::remove("/tmp/carried.pid");
        ASSERT_TRUE(upd::test::WriteText(
            "/tmp/busybox",
            std::string("#!/bin/sh\necho $$ >/tmp/carried.pid\n") + c.pszScript + "\n"));
        std::thread worker([] {
            UPDATE_SetRate(20);
            if (UPDATE_LaunchUpdate("/tmp", "all -w") != 0) return;
            UPDATE_SetRate(99);
            UPDATE_SetRate(100);
        });
        testing::internal::CaptureStdout();
        const int iWatch = UPDATE_Watch();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iWatch, c.iWatch);
        EXPECT_EQ(console.find("err:"), std::string::npos) << console;
        if (iWatch != 0) {
            std::optional<std::string> pid;
            while (!(pid = ReadText("/tmp/carried.pid")) || !pid->ends_with('\n'))
                std::this_thread::yield();
            EXPECT_EQ(::kill(std::atoi(pid->c_str()), SIGKILL), 0);
        }
        worker.join();
    }
}

// The watch's pause ends with the worker, not at its bound: in a device whose
// sleeps last a hundred thousand times as long (ctest runs this case so, as
// WatchEnd.SlowDevice), the pause after a poll would outlast the case by a
// day.  The progress file is a pipe, so the worker's end comes once the
// watch's poll has read it, after the status.
TEST(WatchEnd, EndsWithTheWorker) {
    const std::string scale = SleepScale();
    if (scale.empty() || std::stod(scale) < 1000)
        GTEST_SKIP() << "needs --sleep-scale 1000 or more";
    UPDATE_ResetStatus();
    UPDATE_SetStatus(0, 50, 0);
    g_bCarriedRunning = true;
    (void)std::remove(UPDATE_RATE_FILE);
    ASSERT_EQ(::mkfifo(UPDATE_RATE_FILE, 0600), 0);
    std::promise<int> result;
    std::future<int> ended = result.get_future();
    std::thread watch([p = std::move(result)]() mutable { p.set_value(UPDATE_Watch()); });
    {
        // Opens when the poll opens the file for reading.
        const upd::UniqueFd pipe(::open(UPDATE_RATE_FILE, O_WRONLY | O_CLOEXEC));
        EXPECT_TRUE(pipe);
        if (pipe) {
            EXPECT_EQ(::write(pipe.get(), "50", 2), 2);
        }
    }
    // The worker's last acts; the status alone does not touch the pipe.
    UPDATE_SetStatus(0, 100, 0);
    UPDATE_MarkWorkerEnded();
    // Generous: a watch that waits out its pause fails the case instead of
    // holding it.
    if (ended.wait_for(std::chrono::seconds(120)) == std::future_status::ready) {
        EXPECT_EQ(ended.get(), 0);
        watch.join();
    } else {
        ADD_FAILURE() << "the watch did not end with the worker";
        watch.detach();
    }
    g_bCarriedRunning = false;
    (void)std::remove(UPDATE_RATE_FILE);
    UPDATE_ResetStatus();
}

}  // namespace
