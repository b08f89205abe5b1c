// bench_http: the updater's HTTP download of a package from the loopback
// nginx of a simulated device, against the curl command-line tool and the
// floor that the pause of 1 ms per chunk written sets, measured in the same
// run; the bytes a resumed download fetches; the downloader's peak memory
// for a small and a large package.
//
// On the workstation it runs itself inside a throw-away device with its
// nginx (`devsim exec --serve http -- bench_http --inside ...`).

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "package/http_download.h"
#include "package/package_fetch.h"
#include "package/package_state.h"
#include "package/update_status.h"
#include "platform/plat_sleep.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr double kFloorGoal = 1.05;    // our time / the pauses' floor
constexpr uint64_t kChunk = 16384;     // libcurl's default receive buffer
constexpr long kMemoryGoalKiB = 1024;  // peak difference, small to large package
constexpr uint64_t kSmallMiB = 8;
constexpr uint64_t kMiB = 1 << 20;
constexpr const char* kServed = "/.devsim/server";
constexpr const char* kFaultLog = "/run/bench_fault.log";

long PeakKiB() {
    rusage ru{};
    (void)getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Download {
    double seconds = -1;
    long peakKiB = -1;
};

// One UPDATE_HttpDownload in a child of its own, so that its peak memory is
// its own; the package must arrive whole.
Download OurDownload(const std::string& url, uint64_t size) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);  // the child's reports flush stdout: not the figures twice
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        upd::ResetPackageState();
        (void)::unlink(UPDATE_TMP_PACKAGE);
        Download d;
        d.seconds = bench::BestSeconds(1, [&] {
            return UPDATE_HttpDownload(url.c_str()) == 0 && FileSize(UPDATE_TMP_PACKAGE) == size;
        });
        d.peakKiB = PeakKiB();
        const ssize_t w = ::write(fds[1], &d, sizeof d);
        _exit(w == static_cast<ssize_t>(sizeof d) ? 0 : 1);
    }
    ::close(fds[1]);
    const upd::UniqueFd in(fds[0]);
    Download d;
    if (::read(in.get(), &d, sizeof d) != static_cast<ssize_t>(sizeof d)) d = {};
    (void)waitpid(pid, nullptr, 0);
    return d;
}

double Best(int repeat, const std::string& url, uint64_t size, Download* peak) {
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        const Download d = OurDownload(url, size);
        if (d.seconds < 0) return -1;
        if (best < 0 || d.seconds < best) best = d.seconds;
        if (peak != nullptr) *peak = d;
    }
    return best;
}

// The body bytes the fault server's log says it sent.
uint64_t BytesSent() {
    std::ifstream log(kFaultLog);
    std::string line;
    uint64_t sum = 0;
    while (std::getline(log, line)) {
        std::istringstream f(line);
        std::string method, path, range, status;
        uint64_t sent = 0;
        if (f >> method >> path >> range >> status >> sent) sum += sent;
    }
    return sum;
}

// A download that stalls half-way (the fault server stops sending until the
// attempt gives up after 30 s) and resumes; returns the bytes sent beyond
// the package's size, or -1.
long long ResumeExtra(const std::string& server, uint64_t size) {
    (void)::unlink(kFaultLog);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const std::string mode = "stall:" + std::to_string(size / 2);
        execl(server.c_str(), server.c_str(), "8080", kServed, kFaultLog, mode.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    while (::access(kFaultLog, F_OK) != 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
    }
    const Download d = OurDownload("http://127.0.0.1:8080/pkg.bin", size);
    (void)kill(pid, SIGTERM);
    (void)waitpid(pid, nullptr, 0);
    if (d.seconds < 0) return -1;
    return static_cast<long long>(BytesSent()) - static_cast<long long>(size);
}

const char* Verdict(bool met) {
    return met ? "goal met" : "goal MISSED";
}

int Inside(const bench::Options& o, const std::string& faultServer) {
    const uint64_t size = o.sizeMiB * kMiB;
    const uint64_t small = std::min(kSmallMiB, o.sizeMiB) * kMiB;
    if (!bench::MakeFile(std::string(kServed) + "/pkg.bin", size) ||
        !bench::MakeFile(std::string(kServed) + "/small.bin", small)) {
        std::fprintf(stderr, "bench_http: cannot write the packages\n");
        return 1;
    }
    // The log would take the console's messages; nothing is reported on success.
    const std::string url = "http://127.0.0.1/pkg.bin";
    Download large;
    Download little;
    const double ours = Best(o.repeat, url, size, &large);
    (void)Best(1, "http://127.0.0.1/small.bin", small, &little);
    const double curl = bench::BestSeconds(o.repeat, [&] {
        return bench::RunTool({"curl", "-sS", "-o", "/tmp/curl.bin", url}) &&
               FileSize("/tmp/curl.bin") == size;
    });
    const uint64_t chunks = (size + kChunk - 1) / kChunk;
    const double floor = bench::BestSeconds(1, [&] {
        for (uint64_t i = 0; i < chunks; ++i) upd::PLAT_SleepMs(1);
        return true;
    });
    if (ours < 0 || curl < 0 || floor <= 0) {
        std::fprintf(stderr, "bench_http: a download failed\n");
        return 1;
    }
    std::printf(
        "bench_http: %llu MiB package over HTTP from the device's loopback nginx, best of %d\n",
        static_cast<unsigned long long>(o.sizeMiB), o.repeat);
    std::printf("  UPDATE_HttpDownload (the updater's path)   %8.3f s\n", ours);
    std::printf("  curl -o FILE URL                           %8.3f s   ours/curl  %.2f\n", curl,
                ours / curl);
    std::printf(
        "  floor: %llu pauses of 1 ms (one per %llu-byte chunk) %8.3f s   ours/floor %.3f (%s: <= "
        "%.2f)\n",
        static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(kChunk), floor,
        ours / floor, Verdict(ours / floor <= kFloorGoal), kFloorGoal);
    const long grow = large.peakKiB - little.peakKiB;
    std::printf(
        "  peak memory: %llu MiB download %ld KiB, %llu MiB download %ld KiB, +%ld KiB (%s: <= "
        "%ld)\n",
        static_cast<unsigned long long>(small / kMiB), little.peakKiB,
        static_cast<unsigned long long>(o.sizeMiB), large.peakKiB, grow,
        Verdict(grow <= kMemoryGoalKiB), kMemoryGoalKiB);
    if (faultServer.empty() || ::access(faultServer.c_str(), X_OK) != 0) {
        std::printf("  resume: skipped (no fault server; build the tests)\n");
        return 0;
    }
    const long long extra = ResumeExtra(faultServer, size);
    if (extra < 0) {
        std::printf("  resume after a stall half-way: the download failed\n");
        return 1;
    }
    std::printf(
        "  resume after a stall half-way: %lld bytes sent beyond the package (%s: <= %llu, one "
        "chunk)\n",
        extra, Verdict(extra <= static_cast<long long>(kChunk)),
        static_cast<unsigned long long>(kChunk));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool inside = argc > 1 && std::strcmp(argv[1], "--inside") == 0;
    bench::Options o{64, 3, ""};
    if (!bench::ParseOptions(argc - (inside ? 1 : 0), argv + (inside ? 1 : 0), &o)) {
        std::fprintf(stderr, "usage: bench_http [--size-mib N] [--repeat N]\n");
        return 2;
    }
    if (inside) return Inside(o, BENCH_FAULT_SERVER);
    // The device's nginx serves the packages the inner run writes.
    return bench::ExecInside(BENCH_DEVSIM, {"--serve", "http"}, BENCH_SELF, o, {}, "bench_http");
}
