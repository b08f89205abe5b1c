// Whole "-mycloud" updates of the real updater in a simulated NAND device,
// downloading from the device's nginx over HTTP and HTTPS: the download's
// progress covers the first half of the scale and the installation the
// second, the download statistics stay for the device's other processes,
// and a download that fails or brings an error page writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_devcap.h"
#include "update_runs.h"

namespace {

using namespace upd::test::runs;  // the fixture and its expectations

constexpr const char* kFaultServer = UPDATE_TEST_FAULT_SERVER;

class E2eHttpRuns : public E2eUpdateRuns {
  protected:
    // "-mycloud URL all" and more words, with the device's nginx.
    UpdateRun Mycloud(const std::string& url, const Argv& more = {}, const std::string& prep = {},
                      const Argv& run_options = {}) const {
        Argv words = {"-mycloud", url, "all"};
        words.insert(words.end(), more.begin(), more.end());
        Argv options = {"--serve", "http,https"};
        options.insert(options.end(), run_options.begin(), run_options.end());
        return Update(words, prep, {}, options);
    }
    // Shell text that starts the fault server on port 8080 in MODE and
    // waits until it listens; its log is the run directory's fault.log.
    [[nodiscard]] std::string FaultServer(const std::string& mode) const {
        const std::string log = dir_.file("run") + "/fault.log";
        // Started from a subshell, so that the run's wait does not wait for it.
        return "( " + std::string(kFaultServer) + " 8080 /.devsim/server " + log + " " + mode +
               " & ); while [ ! -e " + log + " ]; do :; done; ";
    }
    [[nodiscard]] std::string FaultLog() const {
        return upd::test::ReadText(dir_.file("run") + "/fault.log").value_or("(none)");
    }
};

// The console of a hand-over run from "/tmp/Program.bin".
std::string HandOverConsole(const std::string& url) {
    return "Start update process: " + std::string(kUpdater) + " -mycloud " + url +
           " all \nBegin to start watch!\nsub image count 9\n" + kVersionLine +
           "after encode, szUpdatePara: all  -w\n"
           "Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/' "
           "all  -w -loop)\n"
           "Start update process: update -local /tmp/ all -w -loop \n"
           "Begin to start watch!\nsub image count 9\n" +
           kVersionLine + upd::test::kNoDevcapReport + GcKills() +
           Installation("/tmp//Program.bin") +
           "done!\nupdate all success!\ndone!\nUpdate success. System reboot now...";
}

// The calls of a hand-over run: services stopped only once the package has
// passed its checks, by each updater.
std::vector<Argv> HandOverCalls() {
    return Concat<Argv>({{{"pidof", kUpdater}},
                         kServicesStopped,
                         {{"pidof", "update"}},
                         kServicesStopped,
                         GcKillCalls(),
                         WriteCalls("/tmp//Program.bin")});
}

// Seen progress values: the download's half rising to at most 50, then the
// first updater's 20 mixed into 60, the carried updater's own values
// unmixed, and the first updater's 99 and 100.
void ExpectMixedProgress(const std::vector<int>& every) {
    ASSERT_FALSE(every.empty());
    EXPECT_EQ(every.back(), 100);
    const auto install = std::find_if(every.begin(), every.end(), [](int v) { return v > 50; });
    const std::vector<int> download(every.begin(), install);
    EXPECT_TRUE(std::is_sorted(download.begin(), download.end())) << testing::PrintToString(every);
    EXPECT_TRUE(
        InOrder(std::vector<int>(install, every.end()), Concat<int>({
                                                            {60  },
                                                            kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(every);
}

struct SchemeCase {
    const char* name;
    const char* url;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
    *os << c.name;
}

const SchemeCase kSchemes[] = {
  // nginx asks for no login; the password must stay out of the log.
    {"Http",                          "http://nvr:s3cr3t@127.0.0.1/Program.bin"},
 // Three redirections are followed; the certificate names 127.0.0.1.
    {"HttpsThroughThreeRedirections", "https://127.0.0.1/hop/3/Program.bin"    },
};

class E2eHttpScheme : public E2eHttpRuns, public testing::WithParamInterface<SchemeCase> {};

INSTANTIATE_TEST_SUITE_P(Schemes, E2eHttpScheme, testing::ValuesIn(kSchemes),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_P(E2eHttpScheme, DownloadHandsOverToTheCarriedUpdater) {
    const std::string url = GetParam().url;
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    const UpdateRun run = Mycloud(url);

    const std::string shown = upd::MaskUrlPassword(url);
    EXPECT_EQ(run.console, HandOverConsole(shown)) << run.device.err;
    EXPECT_EQ(run.status, 0);
    for (const std::string& line : run.log)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // The download status stays for the device's other processes.
    EXPECT_EQ(run.after,
              "busybox\ndownload_stat.log\nmemupdate\nupdate.lock\nupdate_rate.log\nrate=100\n");
    EXPECT_EQ(run.download_stat, "Stat:0,DownladRate:100");
    ExpectMixedProgress(run.every);
    EXPECT_TRUE(
        InOrder({"Start update process: " + std::string(kUpdater) + " -mycloud " + shown + " all ",
                 "TransType:5, UpdateType:227, ForceFlag:0, remote:, user:admin",
                 "open file:/tmp/Program.bin", "replace update ......",
                 "Start update process: update -local /tmp/ all -w -loop ", "Write flash over.",
                 "update all success!", "Update success. System reboot now..."},
                run.log))
        << testing::PrintToString(run.log);
    EXPECT_EQ(Calls(), HandOverCalls());
    ExpectInstalled(pkg);
}

// A package in "/tmp" is taken as the download: no connection (no server
// answers on port 1), no download status, progress values unmixed.
TEST_F(E2eHttpRuns, PackageInPlaceIsInstalledWithoutADownload) {
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    const std::string url = "http://127.0.0.1:1/Program.bin";
    const UpdateRun run = Mycloud(url, {}, "cp " + pkg + "/Program.bin /tmp/Program.bin; ");
    EXPECT_EQ(run.console, HandOverConsole(url)) << run.device.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.after, "busybox\nmemupdate\nupdate.lock\nupdate_rate.log\nrate=100\n");
    EXPECT_FALSE(run.download_stat.has_value());
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);
    EXPECT_EQ(Calls(), HandOverCalls());
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(true);
}

// A download that fails, or brings something that is not a package, writes
// no flash; the failure reboots the device as every failed update does.
// The download publishes the failure (101, code -1) before its caller
// passes its own code up, and the driver may end its watch on either:
// the driver's lines may come between the worker's, and the status is
// the download's code or 255.
struct FailureCase {
    const char* name;
    const char* url;
    const char* fault;                // the fault server's mode, or nullptr
    std::vector<std::string> pieces;  // in this order on the console
    int status;
    std::optional<std::string> stat = {};  // the download status file left
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The worker's messages after a failed download, each reported on its own.
std::vector<std::string> Failed(const std::string& first, const std::string& last) {
    return {first,
            last,
            "download version failed.\n",
            "Get remote bin file failed.\n",
            "Get remote bin file failed.\n",
            "compare version failed.\n"};
}

const FailureCase kFailures[] = {
    {"FourRedirections",     "http://127.0.0.1/hop/4/Program.bin", nullptr,
     Failed("Http breakpoint transmission fails. err is 47/302\n"
            "download error: Maximum (3) redirects followed\nDownload failed err is[4]\n",   "Fail to call curl_easy_perform, err:47"),
     4                       },
    {"UntrustedCertificate", "https://127.0.0.1:8443/Program.bin", nullptr,
     Failed("Http breakpoint transmission fails. err is 60/0\n"
            "download error: SSL certificate problem: unable to get local issuer certificate\n"
            "Download failed err is[4]\n",                                                   "Fail to call curl_easy_perform, err:60"),
     4                       },
    {"NotFound",             "http://127.0.0.1/none/Program.bin",  nullptr,
     Failed("Http breakpoint transmission fails. err is 0/404\nDownload failed err is[2]\n",
     "File too small, maybe no file on website."),
     2                       },
 // Received like a file with its status logged, and refused as a package.
    {"LargeErrorPage",
     "http://127.0.0.1:8080/Program.bin",                          "notfound:20000",
     {
         "Http breakpoint transmission fails. err is 0/404\n",
         "update failed! please try again!\n",
     },                                                                                      255,
     "Stat:0,DownladRate:100"},
};

class E2eHttpFailure : public E2eHttpRuns, public testing::WithParamInterface<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(Faults, E2eHttpFailure, testing::ValuesIn(kFailures),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_P(E2eHttpFailure, WritesNoFlash) {
    const FailureCase& c = GetParam();
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    const UpdateRun run =
        Mycloud(c.url, {"-w"}, c.fault != nullptr ? FaultServer(c.fault) : std::string());
    EXPECT_TRUE(run.status == c.status || run.status == 255) << run.status;
    size_t at = 0;
    for (const std::string& piece : c.pieces) {
        at = run.console.find(piece, at);
        ASSERT_NE(at, std::string::npos) << piece << " in\n" << run.console;
        at += piece.size();
    }
    // The driver's, after the download's first failure message.
    EXPECT_NE(run.console.find("Update failed. System reboot soon...\n",
                               run.console.find(c.pieces.front())),
              std::string::npos)
        << run.console;
    EXPECT_EQ(run.after.substr(run.after.rfind("rate=")), "rate=101\n");
    EXPECT_EQ(run.download_stat, c.stat);
    ExpectNothingWritten();
    ExpectRebooted(true);
}

}  // namespace
