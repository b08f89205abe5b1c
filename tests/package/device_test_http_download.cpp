// Runs inside a simulated device with its nginx (plain, trusted and
// untrusted HTTPS, redirection chains) and, for the faults nginx does not
// make, the test tree's own server: downloads into /tmp, checks the
// download status and progress files, fills /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "device_guard.h"
#include "file_text.h"
#include "package/http_download.h"
#include "package/package_auth.h"
#include "package/package_fetch.h"
#include "package/package_state.h"
#include "package/update_status.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;

constexpr const char* kFaultServer = UPDATE_TEST_FAULT_SERVER;
constexpr const char* kServed = "/.devsim/server/Program.bin";
constexpr const char* kFaultLog = "/run/fault.log";
constexpr size_t kPackageLen = 300000;

std::string PackageBytes() {
    std::string bytes(kPackageLen, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The fault server on port 8080 for one test, ended by its id.
class FaultServer {
  public:
    explicit FaultServer(const std::string& mode) {
        (void)::unlink(kFaultLog);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(kFaultServer, kFaultServer, "8080", "/.devsim/server", kFaultLog, mode.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The log appears once the server listens.
        while (pid_ > 0 && ::access(kFaultLog, F_OK) != 0 &&
               ::waitpid(pid_, nullptr, WNOHANG) == 0) {
        }
    }
    ~FaultServer() {
        if (pid_ <= 0) return;
        (void)::kill(pid_, SIGTERM);
        (void)::waitpid(pid_, nullptr, 0);
    }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;
    [[nodiscard]] static std::string Log() { return ReadText(kFaultLog).value_or("(no log)"); }

  private:
    pid_t pid_ = -1;
};

class HttpDownload : public testing::Test {
  protected:
    void SetUp() override {
        upd::ResetPackageState();
        (void)::unlink(UPDATE_TMP_PACKAGE);
        (void)::unlink(UPDATE_DOWNLOAD_STAT_FILE);
        (void)::unlink(UPDATE_RATE_FILE);
        ASSERT_TRUE(WriteText(kServed, package_));
    }
    void TearDown() override { UPDATE_LogClose(); }

    std::string Download(const std::string& url, int* piResult) {
        testing::internal::CaptureStdout();
        *piResult = UPDATE_HttpDownload(url.c_str());
        return testing::internal::GetCapturedStdout();
    }

    // A completed download: the whole package in place, the last status
    // line and half of the scale published.
    void ExpectDownloaded() const {
        EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), package_);
        EXPECT_EQ(ReadText(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100");
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "50");
        EXPECT_EQ(g_stDownloadStat.dDlTotal, static_cast<double>(kPackageLen));
        EXPECT_EQ(g_stDownloadStat.dDlNow, static_cast<double>(kPackageLen));
        EXPECT_EQ(g_stStatus.iErrCode, 0);
    }
    // A failed one: nothing left of it, the failure published.
    static void ExpectRemoved() {
        EXPECT_FALSE(ReadText(UPDATE_TMP_PACKAGE).has_value());
        EXPECT_FALSE(ReadText(UPDATE_DOWNLOAD_STAT_FILE).has_value());
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
        EXPECT_EQ(g_stStatus.iErrCode, -1);
    }

    const std::string package_ = PackageBytes();
};

TEST_F(HttpDownload, WholePackageOverHttpHttpsAndThreeRedirections) {
    for (const char* url : {"http://127.0.0.1/Program.bin", "https://127.0.0.1/Program.bin",
                            "https://localhost/hop/3/Program.bin"}) {
        SCOPED_TRACE(url);
        SetUp();
        int iResult = -9;
        EXPECT_EQ(Download(url, &iResult), "");
        EXPECT_EQ(iResult, 0);
        EXPECT_STREQ(g_stDownloadStat.szUrl, url);
        EXPECT_STREQ(g_stDownloadStat.szFilePath, "/tmp/Program.bin");
        ExpectDownloaded();
    }
}

TEST_F(HttpDownload, PackageInPlaceIsTakenWithoutAConnection) {
    ASSERT_TRUE(WriteText(UPDATE_TMP_PACKAGE, "left by an earlier run"));
    int iResult = -9;
    EXPECT_EQ(Download("http://127.0.0.1:1/Program.bin", &iResult), "");
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), "left by an earlier run");
    EXPECT_FALSE(ReadText(UPDATE_DOWNLOAD_STAT_FILE).has_value());
    EXPECT_STREQ(g_stDownloadStat.szUrl, "") << "later progress values stay unmixed";
}

struct FailureCase {
    const char* name;
    const char* fault;  // the fault server's mode, or nullptr for nginx
    const char* url;
    int result;
    const char* console;  // a regular expression
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"FourRedirections",       nullptr,        "http://127.0.0.1/hop/4/Program.bin", 4,
     "Http breakpoint transmission fails. err is 47/302\n"
     "download error: Maximum \\(3\\) redirects followed\n"
     "Download failed err is\\[4\\]\n"
     "Fail to call curl_easy_perform, err:47"   },
    {"UntrustedCertificate",   nullptr,        "https://127.0.0.1:8443/Program.bin", 4,
     "Http breakpoint transmission fails. err is 60/0\n"
     "download error: SSL certificate problem: unable to get local issuer certificate\n"
     "Download failed err is\\[4\\]\n"
     "Fail to call curl_easy_perform, err:60"   },
    {"NotFoundWithAShortPage", "notfound:300", "http://127.0.0.1:8080/Program.bin",  2,
     "Http breakpoint transmission fails. err is 0/404\n"
     "Download failed err is\\[2\\]\n"
     "File too small, maybe no file on website."},
    {"ConnectionReset",        "reset:100000", "http://127.0.0.1:8080/Program.bin",  4,
     "Http breakpoint transmission fails. err is 56/200\n"
     "download error: Recv failure: Connection reset by peer\n"
     "Download failed err is\\[4\\]\n"
     "Fail to call curl_easy_perform, err:56"   },
    {"NoServer",               nullptr,        "http://127.0.0.1:1/Program.bin",     4,
     "Http breakpoint transmission fails. err is 7/0\n"
     "download error: Failed to connect to 127.0.0.1 port 1 .*\n"
     "Download failed err is\\[4\\]\n"
     "Fail to call curl_easy_perform, err:7"    },
    {"NotHttp",                nullptr,        "file:///.devsim/server/Program.bin", 4,
     "Http breakpoint transmission fails. err is 1/0\n"
     "download error: Protocol \"file\" not supported or disabled in libcurl\n"
     "Download failed err is\\[4\\]\n"
     "Fail to call curl_easy_perform, err:1"    },
};

class HttpDownloadFailure : public HttpDownload, public testing::WithParamInterface<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(Faults, HttpDownloadFailure, testing::ValuesIn(kFailures),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_P(HttpDownloadFailure, LeavesNothingAndPublishesTheFailure) {
    const FailureCase& c = GetParam();
    std::unique_ptr<FaultServer> server;
    if (c.fault != nullptr) server = std::make_unique<FaultServer>(c.fault);
    int iResult = -9;
    const std::string console = Download(c.url, &iResult);
    EXPECT_TRUE(std::regex_match(console, std::regex(c.console))) << console;
    EXPECT_EQ(iResult, c.result);
    ExpectRemoved();
}

// Without an announced length libcurl reports a total of 0 throughout: the
// rate stays at 0, and the download counts as no file on the server.
TEST_F(HttpDownload, UnannouncedLengthKeepsTheRateAtZero) {
    const FaultServer server("nolength");
    int iResult = -9;
    EXPECT_EQ(Download("http://127.0.0.1:8080/Program.bin", &iResult),
              "Download failed err is[2]\nFile too small, maybe no file on website.");
    EXPECT_EQ(iResult, 2);
    EXPECT_EQ(g_stDownloadStat.ulDownladRate, 0u);
    EXPECT_EQ(g_stDownloadStat.dDlTotal, 0.0);
    EXPECT_EQ(g_stDownloadStat.dDlNow, static_cast<double>(kPackageLen));
    EXPECT_EQ(FaultServer::Log(), "GET /Program.bin - 200 300000\n");
    ExpectRemoved();
}

// The signature of a downloaded package: the address with ".sig" at the
// end of its path, an HTTP error or an oversized file a failure that
// leaves no file.
TEST(HttpSignature, FetchedBesideThePackage) {
    ASSERT_TRUE(WriteText("/.devsim/server/Program.bin.sig", "signature bytes"));
    ASSERT_TRUE(WriteText("/.devsim/server/big.bin.sig", std::string(2000, 's')));
    const struct {
        const char* url;
        int result;
        const char* console;
        const char* file;  // nullptr: none left
    } kCases[] = {
        {"http://127.0.0.1/Program.bin",              0,  "",                                                        "signature bytes"},
        {"https://127.0.0.1/hop/2/Program.bin?v=1#x", 0,  "",                                                        "signature bytes"},
        {"http://127.0.0.1/none.bin",                 -1, "download error: The requested URL returned error: 404\n",
         nullptr                                                                                                                      },
        {"http://127.0.0.1/big.bin",                  -1, "download error: Maximum file size exceeded\n",            nullptr          },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(WriteText("/tmp/Program.bin.sig", "left by an earlier run"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_FetchSigHttp(c.url, "/tmp/Program.bin.sig"), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(ReadText("/tmp/Program.bin.sig"),
                  c.file != nullptr ? std::optional<std::string>(c.file) : std::nullopt);
    }
}

// Where the signature cannot be written (a directory stands at its name),
// nothing is fetched.
TEST(HttpSignature, PlaceThatCannotTakeTheFileIsReported) {
    ASSERT_TRUE(WriteText("/.devsim/server/Program.bin.sig", "signature bytes"));
    (void)::unlink("/tmp/Program.bin.sig");
    ASSERT_EQ(::mkdir("/tmp/Program.bin.sig", 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_FetchSigHttp("http://127.0.0.1/Program.bin", "/tmp/Program.bin.sig"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot download /tmp/Program.bin.sig\n");
    EXPECT_EQ(::rmdir("/tmp/Program.bin.sig"), 0) << "left as it was, empty";
}

// A /tmp with room for a part of the package: the write fails, and what
// was written goes.
TEST_F(HttpDownload, FullTmp) {
    ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0);
    // gtest captures the console in a file in /tmp, which is full: the
    // console goes to one in /run instead.
    (void)std::fflush(stdout);
    const upd::UniqueFd saved(::dup(STDOUT_FILENO));
    {
        const upd::UniqueFd console(::open("/run/console", O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(console && saved);
        ASSERT_EQ(::dup2(console.get(), STDOUT_FILENO), STDOUT_FILENO);
    }
    const int iResult = UPDATE_HttpDownload("http://127.0.0.1/Program.bin");
    (void)std::fflush(stdout);
    ASSERT_EQ(::dup2(saved.get(), STDOUT_FILENO), STDOUT_FILENO);
    const std::string console = ReadText("/run/console").value_or("");
    EXPECT_EQ(console,
              "Http breakpoint transmission fails. err is 23/200\n"
              "download error: Failure writing output to destination\n"
              "Download failed err is[4]\n"
              "Fail to call curl_easy_perform, err:23");
    EXPECT_EQ(iResult, 4);
    ExpectRemoved();
    (void)::umount2("/tmp", MNT_DETACH);
}

// The server stops sending and hangs: after 30 s without data the attempt
// ends and the next one asks for the rest from the byte reached; no byte
// is fetched twice.  A stall before the first byte ends the download.
struct StallCase {
    const char* name;
    size_t stall_at;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

const StallCase kStalls[] = {
    {"InTheMiddle",        100000            },
 // The resumed attempt announces only 4096 bytes, below the size of a
  // plausible package: the whole file's size counts.
    {"NearTheEnd",         kPackageLen - 4096},
    {"BeforeTheFirstByte", 0                 },
};

class HttpDownloadStall : public HttpDownload, public testing::WithParamInterface<StallCase> {};

INSTANTIATE_TEST_SUITE_P(Stalls, HttpDownloadStall, testing::ValuesIn(kStalls),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_P(HttpDownloadStall, ResumesFromTheByteReached) {
    const size_t at = GetParam().stall_at;
    const FaultServer server("stall:" + std::to_string(at));
    int iResult = -9;
    const std::string console = Download("http://127.0.0.1:8080/Program.bin", &iResult);
    if (at == 0) {
        EXPECT_EQ(console,
                  "Http breakpoint transmission fails. err is 28/200\n"
                  "download error: Operation too slow. Less than 1 bytes/sec transferred the last "
                  "30 seconds\n"
                  "Download failed err is[4]\n"
                  "Fail to call curl_easy_perform, err:28");
        EXPECT_EQ(iResult, 4);
        EXPECT_EQ(FaultServer::Log(), "GET /Program.bin - 200 0 stalled\n");
        ExpectRemoved();
        return;
    }
    EXPECT_EQ(console,
              "Http breakpoint transmission fails. err is 28/200\n"
              "Http breakpoint transmission fails. err is 0/206\n");
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(FaultServer::Log(), "GET /Program.bin - 200 " + std::to_string(at) +
                                      " stalled\nGET /Program.bin bytes=" + std::to_string(at) +
                                      "- 206 " + std::to_string(kPackageLen - at) + "\n");
    ExpectDownloaded();
}

}  // namespace
