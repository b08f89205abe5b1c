// bench_update: a whole "all" update from a local directory in the device
// simulator against a floor of the work it cannot avoid and against a replay
// of the commands and pauses it is required to run, both measured in the
// same run, and the updater's peak resident memory for each package size
// (in runs of its own: the sampling costs time).

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "package/package_format.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"

namespace {

constexpr double kTimeGoal = 1.3;  // update time / floor
// The carried updater checks the payload a second time; that pass is the
// hand-over's cost and counts against the update, not in the floor.
constexpr int kChecksumPasses = 1;
// update time / the replay, which has both passes
constexpr double kReplayGoal = 1.05;
constexpr int kReplayChecksumPasses = 2;
constexpr long kMemoryGoalKiB = 512;  // peak difference between the sizes
constexpr const char* kSleepScale = "0.005";
constexpr uint64_t kMiB = 1 << 20;

struct Tools {
    std::string devsim;
    std::string pkgtool;
    std::string updater;
    std::string self;
    std::string recordCalls;
};

struct Figures {
    uint64_t packageBytes = 0;
    uint64_t flashedBytes = 0;
    double update = -1;
    double crc = -1;
    double unpack = -1;
    double write = -1;
    double allTools = -1;
    double replay = -1;
    int replayCommands = 0;
    long updateRssKiB = -1;  // the updater processes
    long treeRssKiB = -1;    // the update's whole process tree
    long toolsRssKiB = -1;   // the tree of the replayed flash writes
};

// The largest VmHWM (kB) among the device's processes that run an updater
// executable: the updater, /tmp/memupdate and the package's own /tmp/busybox.
long UpdaterPeakKiB(const std::string& updater) {
    long peak = 0;
    DIR* proc = opendir("/proc/.kernel");
    if (proc == nullptr) return 0;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/.kernel/") + e->d_name;
        char exe[4096];
        const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (updater != exe && std::strcmp(exe, "/tmp/memupdate") != 0 &&
            std::strcmp(exe, "/tmp/busybox") != 0) {
            continue;
        }
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
        }
    }
    closedir(proc);
    return peak;
}

// The device command under measurement: runs the command and writes two
// peaks (kB) into OUT.  First the largest VmHWM that the updater processes
// showed, read every few milliseconds while they run (a high-water mark, so
// a late reading misses only what was touched after it); then the peak of
// the whole process tree by getrusage, which includes every tool the
// updater starts.
int MeasureRss(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) return 2;
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execv(argv[4], argv + 4);
        _exit(127);
    }
    int status = 0;
    long peak = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return 1;
        peak = std::max(peak, UpdaterPeakKiB(argv[4]));
        // poll, not a sleep: the device's sleep scaling would turn a sleep
        // into a busy loop.
        (void)poll(nullptr, 0, 2);
    }
    rusage usage{};
    (void)getrusage(RUSAGE_CHILDREN, &usage);  // cannot fail with these arguments
    std::ofstream(argv[2]) << peak << " " << usage.ru_maxrss << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool IsCommand(const nlohmann::json& call) {
    return call.contains("system") || call.contains("popen") || call.contains("exec");
}

// The threads whose pauses the replay keeps: those that ran a command.  The
// others are the watch's, which pauses beside the worker, not before it.
std::set<int64_t> CommandThreads(const std::vector<nlohmann::json>& calls) {
    std::set<int64_t> threads;
    for (const auto& call : calls) {
        if (IsCommand(call)) threads.insert(call.value("tid", int64_t{-1}));
    }
    return threads;
}

bool ReadCalls(const std::string& path, std::vector<nlohmann::json>* calls) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_discarded()) return false;
        calls->push_back(std::move(call));
    }
    return !calls->empty();
}

void RunExec(const std::string& path, const nlohmann::json& words) {
    std::vector<std::string> args;
    for (const auto& w : words) args.push_back(w.get<std::string>());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    (void)waitpid(pid, &status, 0);  // a failing command is part of the run
}

// The device command of the replay: both checksum passes over the package,
// then the recorded commands and the pauses of the threads that ran them,
// in their order.  A command fails as it did in the update (a service that
// is not running) or fails early where it started an updater that is not
// there (the hand-over's shell: the carried updater's own commands follow
// in the record); the updater's applets run with the bench's copy of it.
int Replay(int argc, char** argv) {
    if (argc != 6) return 2;
    std::vector<nlohmann::json> calls;
    if (!ReadCalls(argv[2], &calls)) return 1;
    const auto crcSum = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    for (int i = 0; i < kReplayChecksumPasses; ++i) {
        if (UPDATE_CheckPkgCrc(crcSum, argv[3]) != 0) return 1;
    }
    const std::set<int64_t> threads = CommandThreads(calls);
    for (const auto& call : calls) {
        if (call.contains("system")) {
            (void)std::system(call["system"].get<std::string>().c_str());
        } else if (call.contains("popen")) {
            FILE* pipe = popen(call["popen"].get<std::string>().c_str(), "r");
            if (pipe == nullptr) continue;
            char buf[4096];
            while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
            }
            (void)pclose(pipe);
        } else if (call.contains("exec")) {
            RunExec(call.value("updater", false) ? argv[5] : call.value("path", ""), call["exec"]);
        } else if (call.contains("sleep") && threads.count(call.value("tid", int64_t{-1})) > 0) {
            // The updater's pauses are whole milliseconds.
            upd::PLAT_SleepMs(static_cast<unsigned>(call["sleep"].get<double>() * 1000 + 0.5));
        }
    }
    return 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The two peaks that MeasureRss wrote.
void ReadKiB(const std::string& path, long* plUpdater, long* plTree) {
    std::ifstream in(path);
    *plUpdater = -1;
    *plTree = -1;
    in >> *plUpdater >> *plTree;
}

bool Run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    const bool ok = bench::RunTool(argv, out);
    if (!ok) {
        std::string line;
        for (const std::string& a : argv) line += " " + a;
        std::fprintf(stderr, "bench_update: failed:%s\n", line.c_str());
    }
    return ok;
}

// The package: kernel and web files of a sixteenth each (1 to 4 MiB), the
// program up to 80 MiB (the NAND program partition holds about 86), the
// rest in a spare position that is checked but not written, and the
// updater itself as the package's own.
bool MakePackage(const bench::ScratchDir& dir, const bench::ScratchDir& pkgDir, const Tools& tools,
                 uint64_t sizeMiB, Figures* fig) {
    const uint64_t side = std::min<uint64_t>(std::max<uint64_t>(sizeMiB / 16, 1), 4);
    const uint64_t program = std::min<uint64_t>(sizeMiB - 2 * side, 80);
    const uint64_t spare = sizeMiB - 2 * side - program;
    fig->flashedBytes = (2 * side + program) * kMiB;
    std::ofstream manifest(dir.file("manifest"));
    manifest << "inner = SIMNVR7N128B1016P01\nfield1 = 01\npublic = B1016P01\n"
                "board = SIM-NVR-B7\n";
    const struct {
        const char* role;
        const char* file;
        uint64_t mib;
    } parts[] = {
        {"kernel",  "uImage",      side   },
        {"program", "program.img", program},
        {"activex", "activex.img", side   },
        {"9",       "spare.bin",   spare  }
    };
    for (const auto& p : parts) {
        if (p.mib == 0) continue;
        if (!bench::MakeFile(dir.file(p.file), p.mib * kMiB)) return false;
        manifest << "component " << p.role << " " << p.file << "\n";
    }
    manifest << "component updater " << tools.updater << "\n";
    manifest.close();
    if (!Run({tools.pkgtool, "create", dir.file("manifest"), "-o", pkgDir.file("Program.bin")})) {
        return false;
    }
    for (const auto& p : parts) std::remove(dir.file(p.file).c_str());
    return true;
}

// Copies the sub-images that the installation unpacks (boot logo, carried
// updater, OEM archive), as the updater does.
bool UnpackCopies(const std::string& package, const nlohmann::json& show,
                  const bench::ScratchDir& dir) {
    for (const auto& e : show["entries"]) {
        const std::string role = e["role"].is_string() ? e["role"].get<std::string>() : "";
        const uint32_t length = e["length"].get<uint32_t>();
        if (length == 0 || (role != "logo_non" && role != "updater" && role != "oem")) continue;
        if (UPDATE_UnpackFile(package.c_str(), e["offset"].get<uint32_t>(), length,
                              dir.file("unpacked." + role).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// The erases that the update ran through its own flash_eraseall applet, as
// its console shows them ("/tmp/busybox flash_eraseall /dev/mtd5"), run with
// the updater executable that /tmp/busybox is a copy of.  The flash writer
// erases before every NAND write, so a floor on erased flash would omit it.
bool EraseLines(const std::string& console, const std::string& updater, std::ostream& out) {
    constexpr std::string_view kErase = "/tmp/busybox flash_eraseall ";
    std::ifstream in(console);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        const size_t at = line.find(kErase);
        if (at == std::string::npos) continue;
        std::istringstream words(line.substr(at + kErase.size()));
        std::string device;
        if (!(words >> device)) return false;
        out << upd::ShellWord(updater) << " flash_eraseall " << upd::ShellWord(device)
            << " >/dev/null || exit 1\n";
        any = true;
    }
    return any;
}

// A shell script that runs again the journal's device tool calls with the
// same words: only the flash writers, or every call.
bool ReplayScript(const std::string& journal, const std::string& script, bool bFlashOnly,
                  const std::function<bool(std::ostream&)>& prologue = nullptr) {
    std::ifstream in(journal);
    std::ofstream out(script);
    if (prologue && !prologue(out)) return false;
    std::string line;
    int calls = 0;
    while (std::getline(in, line)) {
        const nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_discarded() || !call.contains("argv")) return false;
        const std::string tool = call.value("tool", "");
        const bool bFlash = tool == "nandwrite" || tool == "nandwrite_mboot" ||
                            tool == "ubiupdatevol" || tool == "mmcwrite";
        if (bFlashOnly && !bFlash) continue;
        for (const auto& word : call["argv"]) out << upd::ShellWord(word.get<std::string>()) << " ";
        // Outside the flash writers a failing call is part of the run (a
        // service that is not running).
        out << (bFlash ? "|| exit 1\n" : ">/dev/null 2>&1\n");
        ++calls;
    }
    return calls > 0;
}

// The words of devsim run in the device, with the package's and the scratch
// directory shown, at the sleep scale given (the device's own if empty).
std::vector<std::string> InDevice(const Tools& tools, const std::string& device,
                                  const bench::ScratchDir& dir, const bench::ScratchDir& pkgDir,
                                  const std::string& sleepScale,
                                  const std::vector<std::string>& cmd) {
    std::vector<std::string> argv = {tools.devsim, "run", device};
    if (!sleepScale.empty()) argv.insert(argv.end(), {"--sleep-scale", sleepScale});
    argv.insert(argv.end(), {"--bind", pkgDir.file(""), "--bind", dir.file(""), "--"});
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return argv;
}

// Best time of repeated runs of a replay in a fresh device each (the tools
// write onto erased flash); the peak memory of a last run of its own when
// plRssKiB is given.
double TimeReplay(const Tools& tools, const bench::Options& opt, const bench::ScratchDir& dir,
                  const bench::ScratchDir& pkgDir, const std::string& sleepScale,
                  const std::vector<std::string>& cmd, long* plRssKiB) {
    const std::string device = dir.file("floor");
    const auto fresh = [&] {
        return Run({"rm", "-rf", device}) &&
               Run({tools.devsim, "create", device, "--updater", tools.updater});
    };
    const double t = bench::BestSeconds(opt.repeat, [&] {
        return fresh() &&
               Run(InDevice(tools, device, dir, pkgDir, sleepScale, cmd), dir.file("replay.out"));
    });
    if (t < 0 || plRssKiB == nullptr) return t;
    const std::string rss = dir.file("floor.rss");
    std::vector<std::string> measured = {tools.self, "--measure-rss", rss, "--"};
    measured.insert(measured.end(), cmd.begin(), cmd.end());
    if (!fresh() || !Run(InDevice(tools, device, dir, pkgDir, sleepScale, measured))) return -1;
    long lUpdater = 0;
    ReadKiB(rss, &lUpdater, plRssKiB);
    return t;
}

bool MeasureSize(const Tools& tools, const bench::Options& opt, uint64_t sizeMiB, Figures* fig) {
    bench::ScratchDir dir(opt.outDir);
    // The package lies on tmpfs, as a downloaded one does: no relocation.
    bench::ScratchDir pkgDir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : opt.outDir);
    if (!dir.ok() || !pkgDir.ok() || !MakePackage(dir, pkgDir, tools, sizeMiB, fig)) return false;
    const std::string package = pkgDir.file("Program.bin");
    if (!Run({tools.pkgtool, "show", package, "--json"}, dir.file("show.json"))) return false;
    const nlohmann::json show =
        nlohmann::json::parse(ReadAll(dir.file("show.json")), nullptr, false);
    if (show.is_discarded()) return false;
    fig->packageBytes = show["size"].get<uint64_t>();
    const auto crcSum = static_cast<uint32_t>(
        std::strtoll(show["head"]["crcSum"].get<std::string>().c_str(), nullptr, 10));
    if (!bench::WarmCache(package)) return false;

    const std::string device = dir.file("device");
    const std::vector<std::string> update = {tools.updater, "-local", pkgDir.file(""), "all",
                                             "-wait"};
    const auto runUpdate = [&](const std::vector<std::string>& prefix) {
        std::vector<std::string> cmd = prefix;
        cmd.insert(cmd.end(), update.begin(), update.end());
        const bool ok =
            Run(InDevice(tools, device, dir, pkgDir, kSleepScale, cmd), dir.file("update.out"));
        if (!ok) std::fprintf(stderr, "%s", ReadAll(dir.file("update.out")).c_str());
        return ok;
    };
    // First, untimed, the run that records the commands (and, being the
    // device's first boot, the journal of its tool calls alone).
    const std::string calls = dir.file("calls");
    if (!Run({tools.devsim, "create", device, "--updater", tools.updater}) ||
        !runUpdate({"/usr/bin/env", "LD_PRELOAD=" + tools.recordCalls, "BENCH_RECORD=" + calls,
                    "BENCH_RECORD_UPDATER=" + tools.updater}) ||
        !Run({tools.devsim, "journal", device}, dir.file("journal"))) {
        return false;
    }
    fig->update = bench::BestSeconds(opt.repeat, [&] { return runUpdate({}); });
    const std::string rss = dir.file("update.rss");
    if (fig->update < 0 || !runUpdate({tools.self, "--measure-rss", rss, "--"})) return false;
    ReadKiB(rss, &fig->updateRssKiB, &fig->treeRssKiB);
    std::vector<nlohmann::json> recorded;
    if (!ReadCalls(calls, &recorded)) return false;
    for (const auto& call : recorded) fig->replayCommands += IsCommand(call) ? 1 : 0;
    if (!Run({tools.pkgtool, "audit", package, "--device", device}) ||
        !ReplayScript(dir.file("journal"), dir.file("flash.sh"), true,
                      [&](std::ostream& out) {
                          return EraseLines(dir.file("update.out"), tools.updater, out);
                      }) ||
        !ReplayScript(dir.file("journal"), dir.file("tools.sh"), false)) {
        return false;
    }

    fig->crc = bench::BestSeconds(opt.repeat,
                                  [&] { return UPDATE_CheckPkgCrc(crcSum, package.c_str()) == 0; });
    fig->unpack = bench::BestSeconds(opt.repeat, [&] { return UnpackCopies(package, show, dir); });
    fig->write = TimeReplay(tools, opt, dir, pkgDir, "", {"/bin/sh", dir.file("flash.sh")},
                            &fig->toolsRssKiB);
    fig->allTools =
        TimeReplay(tools, opt, dir, pkgDir, "", {"/bin/sh", dir.file("tools.sh")}, nullptr);
    fig->replay = TimeReplay(
        tools, opt, dir, pkgDir, kSleepScale,
        {tools.self, "--replay", calls, package, std::to_string(crcSum), tools.updater}, nullptr);
    return fig->crc > 0 && fig->unpack >= 0 && fig->write > 0 && fig->allTools > 0 &&
           fig->replay > 0;
}

bool ParseSizes(int argc, char** argv, bench::Options* opt, std::vector<uint64_t>* sizes) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const uint64_t n = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || n < 3 || n > 4000) return false;
            sizes->push_back(n);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (sizes->empty()) *sizes = {16, 256};
    return bench::ParseOptions(static_cast<int>(rest.size()), rest.data(), opt);
}

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure-rss") == 0) return MeasureRss(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--replay") == 0) return Replay(argc, argv);
    bench::Options opt{0, 3, ""};
    std::vector<uint64_t> sizes;
    if (!ParseSizes(argc, argv, &opt, &sizes)) {
        std::fprintf(stderr,
                     "usage: bench_update [--size-mib N]... [--repeat N] [--out-dir DIR]\n");
        return 2;
    }
    const Tools tools{BENCH_DEVSIM, BENCH_PKGTOOL, BENCH_UPDATER, BENCH_SELF, BENCH_RECORD_CALLS};
    std::printf("update -local DIR all -wait in the simulator (NAND, sleep scale %s), best of %d\n",
                kSleepScale, opt.repeat);
    std::printf(
        "floor: %d checksum pass + the unpack copies + the update's erases and the journal's "
        "flash tool calls replayed in a fresh device\n",
        kChecksumPasses);
    std::printf(
        "replay: %d checksum passes + every command the update ran and its worker's pauses, in "
        "their order, in a fresh device at the same sleep scale\n",
        kReplayChecksumPasses);
    std::printf("%9s %9s %9s %9s %9s %9s %9s %6s %9s %9s %6s %9s %10s %10s %10s\n", "package",
                "flashed", "update", "checksum", "unpack", "erase+wr", "floor", "ratio", "commands",
                "replay", "ratio", "all tools", "updater kB", "tree kB", "writes kB");
    std::fflush(stdout);
    std::vector<Figures> all;
    bool timeMet = true;
    bool replayMet = true;
    for (const uint64_t size : sizes) {
        Figures fig;
        if (!MeasureSize(tools, opt, size, &fig)) {
            std::fprintf(stderr, "bench_update: the %llu MiB run failed\n",
                         static_cast<unsigned long long>(size));
            return 1;
        }
        const double floor = kChecksumPasses * fig.crc + fig.unpack + fig.write;
        const double ratio = fig.update / floor;
        const double replayRatio = fig.update / fig.replay;
        timeMet = timeMet && ratio <= kTimeGoal;
        replayMet = replayMet && replayRatio <= kReplayGoal;
        std::printf(
            "%5.1f MiB %5.1f MiB %8.3fs %8.3fs %8.3fs %8.3fs %8.3fs %6.2f %9d %8.3fs %6.2f %8.3fs "
            "%10ld %10ld %10ld\n",
            static_cast<double>(fig.packageBytes) / kMiB,
            static_cast<double>(fig.flashedBytes) / kMiB, fig.update, fig.crc, fig.unpack,
            fig.write, floor, ratio, fig.replayCommands, fig.replay, replayRatio, fig.allTools,
            fig.updateRssKiB, fig.treeRssKiB, fig.toolsRssKiB);
        all.push_back(fig);
    }
    std::printf("time: update at most %.1f x the floor: %s\n", kTimeGoal, Met(timeMet));
    std::printf("time: update at most %.2f x the replay: %s\n", kReplayGoal, Met(replayMet));
    if (all.size() >= 2) {
        const long spread = all.back().updateRssKiB - all.front().updateRssKiB;
        std::printf(
            "memory: peak grows by %ld kB from the smallest to the largest package "
            "(goal under %ld): %s\n",
            spread, kMemoryGoalKiB, Met(std::labs(spread) < kMemoryGoalKiB));
    }
    return 0;
}
