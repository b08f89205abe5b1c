/*
 * Supports benchmark programs from setup to report: it parses their options, fills and pre-reads
 * test files, times callbacks, runs external tools and prints figures. Failures come back as
 * false, a negative time or an empty scratch path, so callers must check before using a result.
 * ExecInside differs from the rest, since on success it replaces the calling process and never
 * returns.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace bench {
namespace {
constexpr size_t kChunk = 1 << 20;
}  // namespace

ScratchDir::ScratchDir(const std::string& base) {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl =
        (base.empty() ? std::string(env != nullptr ? env : "/tmp") : base) + "/updbench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards. On failure
    // path_ stays empty, which makes ok() false and leaves the destructor nothing to remove.
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool MakeFile(const std::string& path, uint64_t size) {
    upd::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const auto chunk = std::make_unique<unsigned char[]>(kChunk);
    // A fixed non-zero seed gives the same bytes on every run; the xorshift steps below would stay
    // at zero forever if started there.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < size;) {
        for (size_t i = 0; i < kChunk; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            chunk[i] = static_cast<unsigned char>(x);
        }
        // The last write is cut to what remains: 1.5 MiB goes out as 1048576 and then 524288
        // bytes. Size 0 skips the loop and leaves an empty file.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
        if (upd::WriteAll(fd.get(), chunk.get(), n) != 0) return false;
        done += n;
    }
    return true;
}

bool WarmCache(const std::string& path) {
    upd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    const auto buf = std::make_unique<unsigned char[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf.get(), kChunk);
        if (got < 0) return false;
        if (got == 0) return true;
    }
}

double BestSeconds(int repeat, const std::function<bool()>& fn) {
    // Negative means no run has finished yet, and is also the result when repeat is zero or less.
    // Runs of 0.5, 0.3 and 0.4 s give 0.3, but one failed run discards them all.
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!fn()) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (best < 0 || took.count() < best) best = took.count();
    }
    return best;
}

bool RunTool(const std::vector<std::string>& argv, const std::string& outPath) {
    // The spawn call wants mutable char pointers, so they point into this copy, which must outlive
    // the call and not change.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the open of descriptor 1, as it copies that descriptor. With /dev/null, errors
    // still reach the caller's stderr.
    if (outPath != "/dev/null") posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ExecInside(const std::string& devsim, const std::vector<std::string>& options,
               const std::string& self, const Options& o, const std::vector<std::string>& more,
               const char* who) {
    std::vector<std::string> words = {devsim, "exec"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"--", self, "--inside", "--size-mib", std::to_string(o.sizeMiB),
                               "--repeat", std::to_string(o.repeat)});
    words.insert(words.end(), more.begin(), more.end());
    // Take pointers only once words is complete, because growing it could move the strings.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // exec discards unflushed stdio buffers, so pending output is written first.
    std::fflush(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: cannot run devsim: %s\n", who, std::strerror(errno));
    return 1;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Every option needs a value, so a trailing lone word fails.
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        char* end = nullptr;
        if (word == "--size-mib") {
            options->sizeMiB = std::strtoull(value.c_str(), &end, 10);
            // Rejects trailing characters, as in "64x", and an empty value, which parses as 0.
            if (*end != '\0' || options->sizeMiB == 0) return false;
        } else if (word == "--repeat") {
            options->repeat = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            if (*end != '\0' || options->repeat <= 0) return false;
        } else if (word == "--out-dir") {
            options->outDir = value;
        } else {
            return false;
        }
    }
    return true;
}

void Line(const char* what, double seconds) {
    std::printf("%-28s %8.4f s\n", what, seconds);
}

}  // namespace bench
