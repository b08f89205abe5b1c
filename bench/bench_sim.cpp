// bench_sim: what the device simulator itself costs a device, each against
// a reference measured in the same run: the peak memory and time of the
// simulator's nandwrite against its own smallest call and a plain copy, the
// journal record of a tool call against a bare locked append, and the flash
// library's start in a program against the same program without it.
//
// On the workstation it runs itself inside a throw-away device (`devsim exec
// -- bench_sim --inside ...`) for the first two; the library's start is
// timed on the workstation, with the state of a device made for it.

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/unique_fd.h"
#include "tool_context.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr const char* kImage = "/tmp/bench_sim.img";
constexpr const char* kNode = "/dev/mtd5";  // the NAND program partition, about 86 MiB

struct Counts {
    int calls = 5000;   // journal records
    int starts = 2000;  // program starts with and without the flash library
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The peak resident memory (kB) of the largest process of argv's tree,
// measured in a child of its own so that no other run mixes in.
long PeakKiB(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        long peak = -1;
        if (bench::RunTool(argv)) {
            rusage ru{};
            (void)getrusage(RUSAGE_CHILDREN, &ru);  // cannot fail with these arguments
            peak = ru.ru_maxrss;
        }
        const ssize_t w = ::write(fds[1], &peak, sizeof peak);
        _exit(w == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
    }
    ::close(fds[1]);
    const upd::UniqueFd in(fds[0]);
    long peak = -1;
    if (::read(in.get(), &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    int status = 0;
    (void)waitpid(pid, &status, 0);
    return peak;
}

// Erases the blocks that bytes of the node's start cover.
bool EraseStart(uint64_t bytes) {
    const upd::UniqueFd fd(::open(kNode, O_RDWR | O_CLOEXEC));
    mtd_info_user info{};
    if (!fd || ioctl(fd.get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) return false;
    const uint64_t blocks = (bytes + info.erasesize - 1) / info.erasesize;
    erase_info_user erase{0, static_cast<uint32_t>(blocks * info.erasesize)};
    return ioctl(fd.get(), MEMERASE, &erase) == 0;
}

// Best of repeat runs of argv, each after prepare.
double BestRun(int repeat, const std::vector<std::string>& argv, uint64_t erase) {
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        if (erase != 0 && !EraseStart(erase)) return -1;
        const double start = Now();
        if (!bench::RunTool(argv)) return -1;
        const double took = Now() - start;
        if (best < 0 || took < best) best = took;
    }
    return best;
}

int NandwriteFigures(const bench::Options& o) {
    const uint64_t bytes = o.sizeMiB * kMiB;
    if (!bench::MakeFile(kImage, bytes) || !bench::WarmCache(kImage)) {
        std::fprintf(stderr, "bench_sim: cannot make %s\n", kImage);
        return 1;
    }
    const std::vector<std::string> write = {"/usr/sbin/nandwrite", "-p", kNode, "-g", "0", "-l",
                                            std::to_string(bytes), "-m", kImage};
    const std::vector<std::string> smallest = {"/usr/bin/mount"};
    const std::vector<std::string> copy = {"cp", kImage, "/tmp/bench_sim.copy"};
    if (!EraseStart(bytes)) {
        std::fprintf(stderr, "bench_sim: cannot erase %s\n", kNode);
        return 1;
    }
    const long writePeak = PeakKiB(write);
    const long toolPeak = PeakKiB(smallest);
    const double writeTime = BestRun(o.repeat, write, bytes);
    const double copyTime = BestRun(o.repeat, copy, 0);
    std::remove(kImage);
    std::remove("/tmp/bench_sim.copy");
    if (writePeak < 0 || toolPeak <= 0 || writeTime < 0 || copyTime <= 0) {
        std::fprintf(stderr, "bench_sim: a nandwrite or reference run failed\n");
        return 1;
    }
    std::printf(
        "nandwrite of %llu MiB: peak %ld kB, the tool's smallest call (mount) %ld kB, "
        "ratio %.2f\n",
        static_cast<unsigned long long>(o.sizeMiB), writePeak, toolPeak,
        static_cast<double>(writePeak) / static_cast<double>(toolPeak));
    bench::Line("nandwrite", writeTime);
    bench::Line("cp of the same file", copyTime);
    std::printf("ratio nandwrite / cp: %.2f\n", writeTime / copyTime);
    return 0;
}

// calls journal records of a typical flash write, against as many bare
// appends of a line of the same length under the same lock.
int JournalFigures(const Counts& c) {
    devsim::ToolCall call;
    call.name = "nandwrite";
    call.argv = {
        "/usr/sbin/nandwrite",    "-p", "/dev/mtd5", "-g", "0x1c0", "-l", "0x4000000", "-m",
        "/tmp/update/Program.bin"};
    const std::string line = R"({"seq":1000,"tool":"nandwrite","argv":["/usr/sbin/nandwrite",)"
                             R"("-p","/dev/mtd5","-g","0x1c0","-l","0x4000000","-m",)"
                             R"("/tmp/update/Program.bin"],"rc":0})"
                             "\n";
    const std::string floorPath = devsim::StateFile("bench_floor");
    double start = Now();
    for (int i = 0; i < c.calls; ++i) {
        const upd::UniqueFd fd(
            ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!fd || flock(fd.get(), LOCK_EX) != 0 ||
            ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::fprintf(stderr, "bench_sim: cannot append to %s\n", floorPath.c_str());
            return 1;
        }
    }
    const double floor = Now() - start;
    std::remove(floorPath.c_str());
    start = Now();
    for (int i = 0; i < c.calls; ++i) devsim::JournalCall(call, 0, false);
    const double journal = Now() - start;
    std::printf("%d journal records:\n", c.calls);
    bench::Line("JournalCall", journal);
    bench::Line("bare locked appends", floor);
    std::printf("ratio records / appends: %.2f\n", journal / floor);
    return 0;
}

int Inside(const bench::Options& o, const Counts& c) {
    if (NandwriteFigures(o) != 0) return 1;
    return JournalFigures(c);
}

// starts runs of /bin/true with the given environment; seconds, or -1.
double Starts(int starts, char** envp) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    const double start = Now();
    for (int i = 0; i < starts; ++i) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return -1;
        }
    }
    return Now() - start;
}

// The flash library's start in a program that never touches flash, with the
// state of a fresh NAND device, against the same program without it.
int StartFigures(const bench::Options& o, const Counts& c) {
    const bench::ScratchDir dir;
    const std::string state = dir.file("device");
    if (!dir.ok() || !bench::RunTool({BENCH_DEVSIM, "create", state})) {
        std::fprintf(stderr, "bench_sim: cannot create a device\n");
        return 1;
    }
    std::string devsim = BENCH_DEVSIM;
    const std::string library = devsim.substr(0, devsim.rfind('/') + 1) + "libdevsim_preload.so";
    std::string preload = "LD_PRELOAD=" + library;
    std::string stateVar = "DEVSIM_STATE=" + state;
    char* with[] = {preload.data(), stateVar.data(), nullptr};
    char* without[] = {nullptr};
    double best[2] = {-1, -1};
    for (int r = 0; r < o.repeat; ++r) {
        const double t[2] = {Starts(c.starts, with), Starts(c.starts, without)};
        for (int k = 0; k < 2; ++k) {
            if (t[k] < 0) {
                std::fprintf(stderr, "bench_sim: /bin/true failed\n");
                return 1;
            }
            if (best[k] < 0 || t[k] < best[k]) best[k] = t[k];
        }
    }
    std::printf("%d starts of /bin/true:\n", c.starts);
    bench::Line("with the flash library", best[0]);
    bench::Line("without it", best[1]);
    std::printf("ratio with / without: %.2f\n", best[0] / best[1]);
    return 0;
}

// Takes --calls N and --starts N out of argv; false on a wrong value.
bool TakeCounts(std::vector<char*>* args, Counts* c) {
    for (size_t i = 1; i + 1 < args->size();) {
        int* into = std::strcmp((*args)[i], "--calls") == 0    ? &c->calls
                    : std::strcmp((*args)[i], "--starts") == 0 ? &c->starts
                                                               : nullptr;
        if (into == nullptr) {
            ++i;
            continue;
        }
        char* end = nullptr;
        *into = static_cast<int>(std::strtol((*args)[i + 1], &end, 10));
        if (*end != '\0' || *into <= 0) return false;
        args->erase(args->begin() + static_cast<long>(i), args->begin() + static_cast<long>(i) + 2);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool inside = args.size() > 1 && std::strcmp(args[1], "--inside") == 0;
    if (inside) args.erase(args.begin() + 1);
    bench::Options o{64, 3, ""};
    Counts c;
    if (!TakeCounts(&args, &c) ||
        !bench::ParseOptions(static_cast<int>(args.size()), args.data(), &o) || o.sizeMiB > 80) {
        std::fprintf(stderr,
                     "usage: bench_sim [--size-mib N (at most 80)] [--repeat N] [--calls N] "
                     "[--starts N]\n");
        return 2;
    }
    if (inside) return Inside(o, c);
    if (StartFigures(o, c) != 0) return 1;
    return bench::ExecInside(BENCH_DEVSIM, {}, BENCH_SELF, o, {"--calls", std::to_string(c.calls)},
                             "bench_sim");
}
