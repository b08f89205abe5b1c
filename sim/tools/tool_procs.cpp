// pidof and killall: they find processes by name in the device's own
// procfs (/proc/.kernel; the device's /proc lists no processes).

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "file_util.h"
#include "state_dir.h"
#include "tools.h"

namespace devsim {
namespace {

std::string ProcRoot() {
    return Exists("/proc/.kernel/self") ? "/proc/.kernel" : "/proc";
}

std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A process matches its name by command name, by the base name of its
// argv[0], or by that of its executable.  Zombies do not match.
bool Matches(const std::string& dir, const std::string& name) {
    const auto stat = ReadFile(dir + "/stat");
    if (!stat) return false;
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat->size())
        return false;
    if ((*stat)[close + 2] == 'Z') return false;
    if (stat->substr(open + 1, close - open - 1) == name) return true;
    const auto cmdline = ReadFile(dir + "/cmdline");
    if (cmdline && !cmdline->empty() && Basename(cmdline->c_str()) == name) return true;
    char exe[4096];
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    return n > 0 && Basename(std::string(exe, static_cast<size_t>(n))) == name;
}

// The ids of the processes named name, newest first, this one excepted.
std::vector<pid_t> FindProcesses(const std::string& name) {
    std::vector<pid_t> pids;
    const std::string root = ProcRoot();
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) return pids;
    const pid_t self = getpid();
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        if (Matches(root + "/" + e->d_name, name)) pids.push_back(static_cast<pid_t>(pid));
    }
    (void)closedir(dir);  // only read
    std::sort(pids.rbegin(), pids.rend());
    return pids;
}

int SignalByName(const std::string& text) {
    if (const auto n = ParseNumber(text)) return static_cast<int>(*n);
    std::string name = text.rfind("SIG", 0) == 0 ? text.substr(3) : text;
    constexpr std::pair<const char*, int> kSignals[] = {
        {"HUP",  SIGHUP },
        {"INT",  SIGINT },
        {"QUIT", SIGQUIT},
        {"KILL", SIGKILL},
        {"USR1", SIGUSR1},
        {"USR2", SIGUSR2},
        {"TERM", SIGTERM},
        {"CONT", SIGCONT},
        {"STOP", SIGSTOP},
    };
    for (const auto& [n, sig] : kSignals) {
        if (name == n) return sig;
    }
    return -1;
}

}  // namespace

// pidof [-s] NAME...: the ids separated by single blanks; nothing and 1
// when none runs.
int ToolPidof(ToolCall& call) {
    bool single = false;
    std::vector<pid_t> all;
    for (size_t i = 1; i < call.argv.size(); ++i) {
        const std::string& a = call.argv[i];
        if (a == "-s") {
            single = true;
        } else if (a == "-x") {
            continue;  // scripts are found by their interpreter's argv anyway
        } else {
            for (const pid_t p : FindProcesses(a)) {
                if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
            }
        }
    }
    if (all.empty()) return 1;
    if (single) all.erase(all.begin() + 1, all.end());
    std::printf("%s\n", JoinNumbers(all, ' ').c_str());
    return 0;
}

// killall [-q] [-SIGNAL | -s SIGNAL] NAME...: 0 when every name had a process.
int ToolKillall(ToolCall& call) {
    int sig = SIGTERM;
    bool quiet = false;
    std::vector<std::string> names;
    for (size_t i = 1; i < call.argv.size(); ++i) {
        const std::string& a = call.argv[i];
        if (a == "-q") {
            quiet = true;
        } else if (a == "-s" && i + 1 < call.argv.size()) {
            sig = SignalByName(call.argv[++i]);
        } else if (a.size() > 1 && a[0] == '-' && names.empty()) {
            sig = SignalByName(a.substr(1));
        } else {
            names.push_back(a);
        }
        if (sig < 0) return Fail(call, "unknown signal " + a);
    }
    if (names.empty()) return Fail(call, "usage: killall [-q] [-SIGNAL] NAME...");
    int rc = 0;
    for (const std::string& name : names) {
        bool any = false;
        for (const pid_t p : FindProcesses(name)) {
            if (kill(p, sig) == 0) any = true;
        }
        if (!any) {
            if (!quiet) std::fprintf(stderr, "%s: no process found\n", name.c_str());
            rc = 1;
        }
    }
    return rc;
}

}  // namespace devsim
