// Runs inside a simulated device with its nginx: the driver starts the real
// worker thread and watches it, so that the thread sanitizer sees both
// threads on every way a run ends: an HTTP update to its success (the
// worker writes the download statistics while the watch polls), a refused
// package, and a worker held at the boot loader prompt that outlives the
// watch and the driver's reboot.  Writes /tmp, /var and the flash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "device_events.h"
#include "device_journal.h"
#include "device_package.h"
#include "device_updater.h"
#include "file_text.h"
#include "flash/flash_layout.h"
#include "front/update_driver.h"
#include "install/run_state.h"
#include "install/update_worker.h"
#include "package/package_fetch.h"
#include "package/update_request.h"
#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/plat_mutex.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"
#include "stdin_bytes.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreSyncBegin(const char* pszFile, int iLine);
extern "C" void AnnotateIgnoreSyncEnd(const char* pszFile, int iLine);
extern "C" void AnnotateIgnoreReadsBegin(const char* pszFile, int iLine);
extern "C" void AnnotateIgnoreReadsEnd(const char* pszFile, int iLine);
#endif

namespace {

// The test's pacing of the watch is no synchronisation of the product: for
// the thread sanitizer, what the pause looks at (the status under its
// mutex, the log) is hidden, so that a poll which does without the mutex is
// still reported as the race it is.
class Unseen {
  public:
#if defined(__SANITIZE_THREAD__)
    Unseen() {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    }
    ~Unseen() {
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
#else
    Unseen() {}  // nothing to hide from; a scope object all the same
#endif
    Unseen(const Unseen&) = delete;
    Unseen& operator=(const Unseen&) = delete;
};

using upd::test::AwaitTriggers;
using upd::test::DevicePackage;
using upd::test::ReadText;
using upd::test::TriggersSoFar;

// Logged by the prompt just before it reads the answer from a pipe.
constexpr const char* kAtThePrompt = "Set Attributes Second Failed!\n";
// Generous: a worker that never ends fails the case instead of hanging it.
constexpr time_t kWorkerEndSeconds = 120;

std::thread::id g_watchThread;
UPDATE_STATUS_S g_stSeen{};

// The console's end: the flash tools' progress lines make the whole too long
// to read.
std::string Tail(const std::string& console) {
    return console.substr(console.size() > 600 ? console.size() - 600 : 0);
}

bool WorkerEnded() {
    return UPDATE_AwaitWorkerEndFor(0);
}

// The watch's pause in the runs that end by themselves: it returns once the
// worker has published something new or has ended, so that the watch sees
// each of its steps however slowly the machine runs them.  The worker's own
// pauses and the reboot's pass at once.
void UntilTheWorkerMoves(unsigned /*seconds*/) {
    if (std::this_thread::get_id() != g_watchThread) return;
    const Unseen unseen;
    while (!WorkerEnded()) {
        {
            const upd::StatusLock lock;
            if (std::memcmp(&g_stStatus, &g_stSeen, sizeof g_stStatus) != 0) {
                g_stSeen = g_stStatus;
                return;
            }
        }
        std::this_thread::yield();
    }
}

// The stall: the operator's answer comes in the driver's reboot.
struct Stall {
    const upd::test::StdinPipe* pIn = nullptr;
    const char* pszAnswer = "";
    bool bPrompted = false;
    bool bAnswered = false;
    bool bEndedBefore = false;  // the worker had ended before the answer
    size_t uJournal = 0;        // tool calls before the answer
};
Stall g_stall;

// The pauses of the stall.  The watch's first waits until the worker sits
// at the prompt (or has ended, which fails the case); the next 600 pass at
// once.  The reboot's first pause after the watch gave up types the answer,
// so that the worker's late writes run beside the rest of the reboot.
void AtThePrompt(unsigned /*seconds*/) {
    if (std::this_thread::get_id() != g_watchThread) return;
    if (!g_stall.bPrompted) {
        const Unseen unseen;
        while (ReadText(UPDATE_LOG_PATH).value_or("").find(kAtThePrompt) == std::string::npos &&
               !WorkerEnded()) {
            std::this_thread::yield();
        }
        g_stall.bPrompted = true;
        return;
    }
    if (!g_bWatchGaveUp || g_stall.bAnswered) return;
    {
        const Unseen unseen;
        g_stall.bEndedBefore = WorkerEnded();
        g_stall.uJournal = upd::test::DeviceJournal().size();
    }
    g_stall.bAnswered = true;
    EXPECT_TRUE(g_stall.pIn->Type(g_stall.pszAnswer));
}

class DriverWorker : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = upd::PLAT_SetSleepForTest(&UntilTheWorkerMoves);
        g_watchThread = std::this_thread::get_id();
        (void)::mkdir("/tmp/pkg", 0755);
        std::filesystem::create_directories("/var/runtime/log");
        upd::test::InstallBusybox();
        NextRun();
    }
    void TearDown() override {
        (void)upd::PLAT_SetSleepForTest(saved_);
        upd::ResetRunState();
    }

    // A fresh start for one run, as the entry makes it (the previous
    // worker has ended), with a log of its own.
    static void NextRun() {
        upd::ResetRunState();
        ASSERT_EQ(UPDATE_InitFlashLayout(&g_pstFlashLayout), 0);
        g_stSeen = UPDATE_STATUS_S{};
        (void)std::remove(UPDATE_LOG_PATH);
        (void)std::remove(UPDATE_RATE_FILE);
        UPDATE_LogOpen();
    }

    // A request for usTypes from the local directory /tmp/pkg, rebooting.
    static UPDATE_PARA_S LocalRequest(uint16_t usTypes) {
        UPDATE_PARA_S stPara{};
        stPara.TransType = UPDATE_TRANS_LOCAL;
        stPara.PathFlag = 1;
        stPara.RebootFlag = 1;
        stPara.UpdateType = usTypes;
        upd::CopyText(stPara.path, "/tmp/pkg");
        return stPara;
    }

    // The driver's package update; its console text.
    static std::string Run(UPDATE_PARA_S* pstPara, int* piResult) {
        bool bStarted = false;
        testing::internal::CaptureStdout();
        *piResult = UPDATE_RunWorker(pstPara, &bStarted);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(bStarted) << console;
        return console;
    }

    upd::SleepFn saved_ = nullptr;
};

TEST_F(DriverWorker, HttpUpdateToSuccess) {
    // Kernel, program and web files, 4 KiB each: more than the 10 KiB a
    // download must announce.
    DevicePackage pkg;
    pkg.entries = {
        {"",        0,    0,     0},
        {"",        0,    0,     0},
        {"",        0,    0,     0},
        {"uImage",  4096, 4096,  0},
        {"program", 4096, 8192,  0},
        {"activex", 4096, 12288, 0},
    };
    pkg.payload = upd::test::PatternBytes(3 * 4096, 7);
    (void)upd::test::WritePackage("/.devsim/server/Program.bin", pkg);
    UPDATE_PARA_S stPara{};
    stPara.TransType = UPDATE_TRANS_MYCLOUD;
    stPara.RebootFlag = 1;
    stPara.UpdateType = UPDATE_TYPE_ALL;
    upd::CopyText(stPara.url, "http://127.0.0.1/Program.bin");

    int iResult = -1;
    const std::string console = Run(&stPara, &iResult);
    EXPECT_EQ(iResult, 0) << Tail(console);
    EXPECT_TRUE(
        console.ends_with("done!\nupdate all success!\nUpdate success. System reboot now..."))
        << Tail(console);
    EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100");
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "100");
    // What the worker does after 100 is complete before the driver goes on
    // to the reboot: the update record written, the package removed.
    EXPECT_NE(ReadText(UPDATE_RECORD_PATH).value_or("").find("Upgraded Verion: " + pkg.inner),
              std::string::npos);
    EXPECT_FALSE(ReadText(UPDATE_TMP_PACKAGE).has_value());
    EXPECT_TRUE(WorkerEnded());
    EXPECT_TRUE(AwaitTriggers(1));
}

TEST_F(DriverWorker, RefusedPackageEndsTheRunAsTheRequestSays) {
    DevicePackage pkg;
    pkg.boards = "SIM-NVR-OTHER";
    const struct {
        const char* pszName;
        uint16_t usCheck;
        const char* pszEnd;
        bool bReboot;
    } kCases[] = {
  // First: the check leaves the device running, the trigger unwritten.
        {"verify only", 1, "err:-3!\nload or update failed!err:-3\n",         false},
        {"update",      0, "err:-3!\nUpdate failed. System reboot soon...\n", true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        NextRun();
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        UPDATE_PARA_S stPara = LocalRequest(UPDATE_TYPE_ALL);
        stPara.CheckFlag = c.usCheck;
        int iResult = 0;
        const std::string console = Run(&stPara, &iResult);
        EXPECT_EQ(iResult, -3);
        EXPECT_TRUE(console.ends_with(std::string("check update valid failed.\n") + c.pszEnd))
            << Tail(console);
        EXPECT_EQ(stPara.RebootFlag, c.bReboot ? 1 : 0);
        if (c.bReboot) {
            EXPECT_TRUE(AwaitTriggers(1));
        } else {
            EXPECT_EQ(TriggersSoFar(), 0u);
        }
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE),
                  c.usCheck == 1 ? std::nullopt : std::optional<std::string>("101"));
        // The failed worker is not waited for; the next run needs it gone.
        ASSERT_TRUE(UPDATE_AwaitWorkerEndFor(kWorkerEndSeconds));
    }
}

// The watch gives up on a worker that waits for an answer at the boot
// loader prompt, and the driver reboots while that worker still runs.  The
// answer, typed during the reboot, is the worker's last act: a refusal
// still marks the run failed, a yes changes nothing on the flash.
TEST_F(DriverWorker, StalledWorkerOutlivesTheWatch) {
    DevicePackage pkg;
    pkg.entries = upd::test::BootLoaderAndKernel();
    const struct {
        const char* pszAnswer;
        const char* pszLate;  // console after the driver's last line
        std::optional<std::string> rate;
        int32_t iErrCode;
        const char* pszLog;
    } kCases[] = {
        {"n\r", "n\r\nuser quit updating u-boot.bin!\n", "101",        -1,
         "]\r\nuser quit updating u-boot.bin!\n"                       },
        {"y\r", "y",                                     std::nullopt, 0,
         "]answer after the watch gave up, boot loader left as it is\n"},
    };
    (void)upd::PLAT_SetSleepForTest(&AtThePrompt);
    size_t uTriggers = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszAnswer);
        NextRun();
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        const upd::test::StdinPipe in;
        ASSERT_TRUE(in.ok());
        g_stall = Stall{&in, c.pszAnswer};
        UPDATE_PARA_S stPara = LocalRequest(UPDATE_TYPE_UBOOT | UPDATE_TYPE_KERNEL);
        bool bStarted = false;
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_RunWorker(&stPara, &bStarted);
        // Only the worker's end makes the console whole.
        const bool bEnded = UPDATE_AwaitWorkerEndFor(kWorkerEndSeconds);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bEnded) << console;
        EXPECT_TRUE(bStarted);
        EXPECT_EQ(iResult, -5);
        EXPECT_TRUE(g_stall.bAnswered);
        EXPECT_FALSE(g_stall.bEndedBefore) << "the worker outlived the watch";
        EXPECT_TRUE(console.ends_with(
            std::string("please confirm (y/n):Update failed. System reboot soon...\n") + c.pszLate))
            << console;
        EXPECT_EQ(stPara.RebootFlag, 1);
        EXPECT_TRUE(AwaitTriggers(++uTriggers));
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), c.rate);
        {
            const upd::StatusLock lock;
            EXPECT_EQ(g_stStatus.iErrCode, c.iErrCode);
        }
        EXPECT_NE(ReadText(UPDATE_LOG_PATH).value_or("").find(c.pszLog), std::string::npos);
        EXPECT_EQ(upd::test::DeviceJournal().size(), g_stall.uJournal)
            << "no tool ran after the answer";
    }
}

// The first erase block of the kernel partition.
std::string KernelHead() {
    std::string bytes(0x20000, '\0');
    const upd::UniqueFd fd(::open("/dev/mtd4", O_RDONLY | O_CLOEXEC));
    const ssize_t n = fd ? ::pread(fd.get(), bytes.data(), bytes.size(), 0) : -1;
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

// The worker never starts: the status mutex cannot be initialised (the C
// library's initialisation does not fail, so a seam stands in for it), or
// the device has no process left for the thread (a limit of no process).
// The run ends with -1 and the reboot; nothing was fetched or written.
TEST_F(DriverWorker, WorkerThatCannotStartEndsTheRunWithTheReboot) {
    const struct {
        const char* pszName;
        bool bMutexFails;
        const char* pszConsole;
    } kCases[] = {
        {"mutex",  true,  "Init mutex failed!\n"                           },
        {"thread", false, "Begin to start watch!\nload or update failed!\n"},
    };
    (void)upd::PLAT_SetSleepForTest([](unsigned /*seconds*/) {});
    DevicePackage pkg;
    pkg.entries = upd::test::BootLoaderAndKernel();
    size_t uTriggers = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        NextRun();
        (void)upd::test::WritePackage("/tmp/pkg/Program.bin", pkg);
        const size_t uJournal = upd::test::DeviceJournal().size();
        const std::string kernel = KernelHead();
        UPDATE_PARA_S stPara = LocalRequest(UPDATE_TYPE_ALL);
        if (c.bMutexFails) {
            (void)upd::PLAT_SetMutexInitForTest([](pthread_mutex_t*) { return EAGAIN; });
        }
        rlimit stSaved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &stSaved), 0);
        if (!c.bMutexFails) {
            const rlimit stNone{0, stSaved.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &stNone), 0);
        }
        bool bStarted = false;
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_RunWorker(&stPara, &bStarted);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &stSaved), 0);
        (void)upd::PLAT_SetMutexInitForTest(nullptr);
        EXPECT_EQ(iResult, -1);
        EXPECT_FALSE(bStarted);
        EXPECT_EQ(console, c.pszConsole);
        EXPECT_TRUE(AwaitTriggers(++uTriggers));
        EXPECT_FALSE(ReadText(UPDATE_RATE_FILE).has_value());
        EXPECT_EQ(upd::test::DeviceJournal().size(), uJournal) << "no tool ran";
        EXPECT_TRUE(KernelHead() == kernel);
        EXPECT_TRUE(ReadText("/tmp/pkg/Program.bin").has_value());
    }
}

}  // namespace
