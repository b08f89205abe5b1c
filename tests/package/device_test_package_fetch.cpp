// Runs inside a simulated device with its TFTP and FTP servers: fetches with
// its tftp and ftpget tools, fails them on demand, writes /tmp and /var/log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "device_guard.h"
#include "device_journal.h"
#include "file_text.h"
#include "package/package_fetch.h"
#include "platform/plat_sleep.h"
#include "platform/update_log.h"

namespace {

using upd::test::ReadText;
using upd::test::ToolCalls;
using upd::test::WriteText;

// Puts a file on the device's server, directories and all.
bool Serve(const std::string& remote, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path("/.devsim/server") / remote;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return WriteText(path.string(), bytes);
}

// Pauses asked for by the code under test, in seconds and in order; recording them in place of
// waiting keeps the retry tests fast and lets them check the count.
std::vector<unsigned> g_sleeps;
void RecordSleep(unsigned seconds) {
    g_sleeps.push_back(seconds);
}

// Runs fetches with the pause replaced and an earlier package removed, so that a package found
// afterwards came from the test's own fetch. The previous pause function is put back in TearDown,
// which gtest runs even after a failed ASSERT.
class Fetch : public testing::Test {
  protected:
    void SetUp() override {
        g_sleeps.clear();
        saved_ = upd::PLAT_SetSleepForTest(&RecordSleep);
        (void)::unlink(UPDATE_TMP_PACKAGE);
    }
    void TearDown() override {
        (void)upd::PLAT_SetSleepForTest(saved_);
        UPDATE_LogClose();
    }

    // Fetches and returns the console text.
    std::string Run(uint16_t usTrans, const char* pszUser, const char* pszPassword,
                    const char* pszFetch, int* piResult) {
        // usTrans picks the way: the tests here use 0 for tftp, 1 for ftpget, 3 for a local
        // package and 5 for HTTP. gtest allows one stdout capture at a time, so this one is ended
        // before returning.
        testing::internal::CaptureStdout();
        *piResult = UPDATE_FetchBinFile(usTrans, "127.0.0.1", pszUser, pszPassword, pszFetch, "");
        return testing::internal::GetCapturedStdout();
    }
    upd::SleepFn saved_ = nullptr;
};

constexpr const char* kLoaded = "loading Program.bin....\ndone!\n";
constexpr const char* kFailed =
    "loading Program.bin....\nload bin file failed! please try again!\n";

TEST_F(Fetch, TftpAsksForTheRemoteFileWithBlockSize8192) {
    const struct {
        const char* pszFetch;
        const char* pszServed;
    } kCases[] = {
        {"Program.bin",                 "Program.bin"                },
        {"firmware/latest/Program.bin", "firmware/latest/Program.bin"},
        {"dir with blank/Program.bin",  "dir with blank/Program.bin" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszFetch);
        ASSERT_TRUE(Serve(c.pszServed, std::string("package of ") + c.pszFetch));
        // The journal still holds the calls of earlier cases, so its length now marks where this
        // case's calls begin.
        const size_t from = upd::test::DeviceJournal().size();
        int iResult = 0;
        EXPECT_EQ(Run(0, "admin", "pw", c.pszFetch, &iResult), kLoaded);
        EXPECT_EQ(iResult, 0);
        const auto calls = ToolCalls("tftp", from);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].argv,
                  (std::vector<std::string>{"tftp", "-g", "-r", c.pszFetch, "-l",
                                            "/tmp/Program.bin", "127.0.0.1", "-b", "8192"}));
        // The bytes name the requested path, so a package left by the previous case would not
        // match.
        EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), std::string("package of ") + c.pszFetch);
        EXPECT_TRUE(g_sleeps.empty());
    }
}

TEST_F(Fetch, RetriesThreeTimesOneSecondApart) {
    ASSERT_TRUE(Serve("Program.bin", "pkg"));
    const struct {
        // The number of calls that fail first: with 2 the third try succeeds, with 3 no try is
        // left.
        const char* pszFail;  // /.devsim/fail/tftp
        size_t calls;
        int iResult;
        const char* pszConsole;
    } kCases[] = {
        {"2",      3, 0,  kLoaded},
        {"3",      3, -1, kFailed},
        {"always", 3, -1, kFailed}, // the server is down
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszFail);
        // SetUp runs once per test, not per case, so the pauses are cleared here.
        g_sleeps.clear();
        ASSERT_TRUE(WriteText("/.devsim/fail/tftp", std::string(c.pszFail) + "\n"));
        const size_t from = upd::test::DeviceJournal().size();
        int iResult = 0;
        EXPECT_EQ(Run(0, "admin", "pw", "Program.bin", &iResult), c.pszConsole);
        EXPECT_EQ(iResult, c.iResult);
        const auto calls = ToolCalls("tftp", from);
        EXPECT_EQ(calls.size(), c.calls);
        // Calls before the last must have failed with 1. The last one's code follows from the
        // result: 0 gives 0, -1 gives 1. The last call is found by its address, which needs the
        // loop variable to be a reference.
        for (const auto& call : calls)
            EXPECT_EQ(call.Int("rc"), &call == &calls.back() ? -c.iResult : 1);
        // A pause after every failed attempt, the third too.
        EXPECT_EQ(g_sleeps, std::vector<unsigned>(c.iResult == 0 ? 2 : 3, 1));
        (void)::unlink("/.devsim/fail/tftp");
    }
}

// The device's FTP account (tests/package/CMakeLists.txt): the server takes
// no other login.
constexpr const char* kFtpUser = "a'b\"$(id)`id`";
// Holds blanks, quotes and shell operators, and two commands that would create /tmp/pwned if a
// shell evaluated the value.
constexpr const char* kFtpPassword = "p w|x&y $(touch /tmp/pwned) 'q\" `touch /tmp/pwned`";

// The journal shows *** for the password, so argv cannot tell whether it arrived whole; the fetch
// succeeding on a server that takes just this login does. The log is opened first so that the
// command line is written to it, and closed before it is read.
TEST_F(Fetch, FtpHandsEveryValueOverAsOneArgumentAndMasksThePassword) {
    ASSERT_TRUE(Serve("my dir/Program.bin", "ftp package"));
    UPDATE_LogOpen();
    int iResult = 0;
    EXPECT_EQ(Run(1, kFtpUser, kFtpPassword, "my dir/Program.bin", &iResult), kLoaded);
    EXPECT_EQ(iResult, 0);
    UPDATE_LogClose();

    const auto calls = ToolCalls("ftpget");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{"ftpget", "-u", kFtpUser, "-p", "***", "127.0.0.1",
                                        "/tmp/Program.bin", "my dir/Program.bin"}));
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), "ftp package");
    EXPECT_NE(::access("/tmp/pwned", F_OK), 0) << "the password ran as a command";

    const std::string log = ReadText(UPDATE_LOG_PATH).value_or("");
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // written by closing, adding an escaped quote and reopening: a'b becomes 'a'\''b'.
    EXPECT_NE(log.find("]loading cmd: mkdir -p /tmp;ftpget -u 'a'\\''b\"$(id)`id`' -p *** "
                       "'127.0.0.1' /tmp/Program.bin 'my dir/Program.bin' "
                       "2>>/var/log/update.log\n"),
              std::string::npos)
        << log;
    // A piece of the password that quoting leaves unchanged, so the search finds it in quoted text
    // too.
    EXPECT_EQ(log.find("x&y"), std::string::npos) << log;
    EXPECT_EQ(ReadText("/.devsim/journal").value_or("").find("x&y"), std::string::npos);
}

TEST_F(Fetch, LocalPackageIsNotFetched) {
    int iResult = 0;
    EXPECT_EQ(Run(3, "admin", "pw", "/mnt/usb/Program.bin", &iResult), "");
    EXPECT_EQ(iResult, 0);
    // Looks at the whole journal, not from a mark, so it needs one without calls from earlier
    // tests.
    EXPECT_TRUE(upd::test::DeviceJournal().empty());
}

class BinVersion : public Fetch {
  protected:
    std::string Read(uint16_t usTrans, const char* pszFetch, int* piResult,
                     const char* pszUrl = "") {
        // The callee gets bare pointers without lengths, so the buffers must be as large as what
        // it writes: 256 bytes of head and 1792 of list make up the first 2048 bytes of a package.
        // Refilling on each call keeps an earlier result from showing.
        head_.assign(256, '\0');
        list_.assign(1792, '\0');
        testing::internal::CaptureStdout();
        *piResult = UPDATE_GetBinVersion(usTrans, "127.0.0.1", "admin", "pw", pszFetch, pszUrl,
                                         head_.data(), list_.data());
        return testing::internal::GetCapturedStdout();
    }
    std::string head_;
    std::string list_;
};

TEST_F(BinVersion, ReadsHeadAndListOfALocalPackage) {
    // Shorter than 2048 bytes: the list's missing part reads as empty.
    std::string bytes = "INNER$x$B1016P01$123";
    // Pads the head with NULs so that the list starts at offset 256; the whole package is then 272
    // bytes.
    bytes.resize(256, '\0');
    bytes += "SIM-NVR-B7$OTHER";
    ASSERT_EQ(::mkdir("/tmp/usb", 0755), 0);
    ASSERT_TRUE(WriteText("/tmp/usb/Program.bin", bytes));
    int iResult = -9;
    EXPECT_EQ(Read(3, "/tmp/usb/Program.bin", &iResult), "");
    EXPECT_EQ(iResult, 0);
    EXPECT_STREQ(head_.c_str(), "INNER$x$B1016P01$123");
    EXPECT_STREQ(list_.c_str(), "SIM-NVR-B7$OTHER");
    // The list text is 16 characters long, so nothing but NULs may stand from index 16 on.
    EXPECT_EQ(list_.find_first_not_of('\0', 16), std::string::npos);
}

// Fails in turn at opening a local file, at the tftp fetch and at the HTTP download. The first two
// give -1, while the HTTP case returns the download's own 4.
TEST_F(BinVersion, FailuresAddTheirMessages) {
    int iResult = 0;
    EXPECT_EQ(Read(3, "/tmp/none/Program.bin", &iResult),
              "Get version failed (error No such file or directory)\n");
    EXPECT_EQ(iResult, -1);

    ASSERT_TRUE(WriteText("/.devsim/fail/tftp", "always\n"));
    EXPECT_EQ(Read(0, "Program.bin", &iResult),
              std::string(kFailed) + "Get remote bin file failed.\n");
    EXPECT_EQ(iResult, -1);

    // No server on port 1: the download's own messages come first.
    const std::string http =
        Read(5, "/tmp/Program.bin", &iResult, "http://127.0.0.1:1/Program.bin");
    // libcurl's wording after the port can vary, hence the pattern. The err:7 message ends without
    // a newline, so the next one joins it.
    EXPECT_TRUE(std::regex_match(
        http, std::regex("Http breakpoint transmission fails. err is 7/0\n"
                         "download error: Failed to connect to 127.0.0.1 port 1 .*\n"
                         "Download failed err is\\[4\\]\n"
                         "Fail to call curl_easy_perform, err:7"
                         "download version failed.\n"
                         "Get remote bin file failed.\nGet remote bin file failed.\n")))
        << http;
    EXPECT_EQ(iResult, 4);
}

// The client's error output goes to the update log only where the log can
// take it: a redirection into a missing or unusable log would fail every
// fetch on its own, and the run goes on without a log as the log itself does.
TEST_F(Fetch, UnusableLogDoesNotFailTheFetch) {
    const struct {
        const char* pszName;
        const char* pszPrep;
        bool bRedirected;
    } kCases[] = {
        {"log in place",         "mkdir -p /var/log",                             true },
        {"no /var/log",          "rm -rf /var/log",                               false},
        {"/var/log a file",      "rm -rf /var/log; echo x >/var/log",             false},
        {"update.log directory", "rm -rf /var/log; mkdir -p /var/log/update.log", false},
    };
    ASSERT_TRUE(Serve("Program.bin", "pkg"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(std::system(c.pszPrep), 0);
        (void)::unlink(UPDATE_TMP_PACKAGE);
        for (const uint16_t usTrans : {uint16_t{0}, uint16_t{1}}) {
            const size_t from = upd::test::DeviceJournal().size();
            int iResult = -9;
            EXPECT_EQ(Run(usTrans, kFtpUser, kFtpPassword, "Program.bin", &iResult), kLoaded);
            EXPECT_EQ(iResult, 0);
            EXPECT_EQ(ToolCalls(usTrans == 0 ? "tftp" : "ftpget", from).size(), 1u);
            EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), "pkg");
            char szCmd[UPDATE_FETCH_NAME_LEN];
            // Builds the command without running it, so the login does not matter; its ending
            // shows whether the redirection was chosen.
            ASSERT_EQ(UPDATE_GetFetchCmd(usTrans, "127.0.0.1", "u", "p", "Program.bin", "", szCmd),
                      0);
            EXPECT_EQ(std::string(szCmd).ends_with(" 2>>/var/log/update.log"), c.bRedirected)
                << szCmd;
        }
    }
    // The last case leaves update.log as a directory; an empty /var/log is put back in its place.
    ASSERT_EQ(std::system("rm -rf /var/log; mkdir -p /var/log"), 0);
}

}  // namespace
