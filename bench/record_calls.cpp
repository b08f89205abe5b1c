// Loaded (LD_PRELOAD) into the recording run of bench_update: appends to the
// file that BENCH_RECORD names one JSON line for every shell command
// (system, popen), every program started without a shell (fork, then execv)
// and every pause (nanosleep) of an updater process, in the order they
// start, with the calling thread, so that the bench can replay exactly the
// commands and pauses of an update.  Processes of other programs are left
// out, and so is an updater's exec without a fork (the relaunch of its
// relocated copy: the same process, no start).

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The updater executables: the one the bench runs, its relocated copy and
// the package's own.
bool IsUpdater(const char* pszPath) {
    const char* pszUpdater = std::getenv("BENCH_RECORD_UPDATER");
    return std::strcmp(pszPath, "/tmp/memupdate") == 0 ||
           std::strcmp(pszPath, "/tmp/busybox") == 0 ||
           (pszUpdater != nullptr && std::strcmp(pszPath, pszUpdater) == 0);
}

bool g_bForked = false;  // in a child of fork that has not exec'd yet

bool InUpdater() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    return IsUpdater(exe);
}

void Record(nlohmann::json call) {
    const char* pszFile = std::getenv("BENCH_RECORD");
    if (pszFile == nullptr || !InUpdater()) return;
    call["tid"] = gettid();
    const std::string line = call.dump() + "\n";
    const int fd = open(pszFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: the calls of the processes stay whole.
    (void)!write(fd, line.data(), line.size());
    (void)close(fd);
}

template <typename Fn>
Fn Next(const char* pszName) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int system(const char* pszCmd) {
    static const auto real = Next<int (*)(const char*)>("system");
    if (pszCmd != nullptr)
        Record({
            {"system", pszCmd}
        });
    return real(pszCmd);
}

__attribute__((visibility("default"))) FILE* popen(const char* pszCmd, const char* pszMode) {
    static const auto real = Next<FILE* (*)(const char*, const char*)>("popen");
    Record({
        {"popen", pszCmd}
    });
    return real(pszCmd, pszMode);
}

__attribute__((visibility("default"))) pid_t fork() {
    static const auto real = Next<pid_t (*)()>("fork");
    const pid_t pid = real();
    if (pid == 0) g_bForked = true;
    return pid;
}

// "updater": the program is an updater executable (its flash_eraseall
// applet), which the replay runs with the bench's own copy.
__attribute__((visibility("default"))) int execv(const char* pszPath, char* const argv[]) {
    static const auto real = Next<int (*)(const char*, char* const[])>("execv");
    if (g_bForked) {
        nlohmann::json words = nlohmann::json::array();
        for (char* const* p = argv; *p != nullptr; ++p) words.push_back(*p);
        Record({
            {"exec",    words             },
            {"path",    pszPath           },
            {"updater", IsUpdater(pszPath)}
        });
    }
    return real(pszPath, argv);
}

// The pause as asked, before the device's sleep scale applies.
__attribute__((visibility("default"))) int nanosleep(const timespec* req, timespec* rem) {
    static const auto real = Next<int (*)(const timespec*, timespec*)>("nanosleep");
    if (req != nullptr) {
        Record({
            {"sleep", static_cast<double>(req->tv_sec) + static_cast<double>(req->tv_nsec) / 1e9}
        });
    }
    return real(req, rem);
}

}  // extern "C"
