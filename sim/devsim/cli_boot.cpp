// create, run, exec and shell: the commands that make or start a device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "boot.h"
#include "cli.h"
#include "create_device.h"
#include "device_serve_option.h"
#include "file_util.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) ThrowSys("cannot find " + path);
    return buf;
}

std::string Dirname(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct RunOptions {
    std::optional<std::string> sleep_scale;
    std::vector<std::string> binds;
    bool keep = false;
    ServeOptions serve;
};

bool ParseRunOption(const Args& args, size_t* i, RunOptions* opts) {
    const std::string& a = args[*i];
    if ((a == "--bind" || a == "--sleep-scale") && *i + 1 >= args.size())
        ThrowMsg(a + " needs a value");
    if (a == "--bind") {
        opts->binds.push_back(RealPath(args[++*i]));
    } else if (a.rfind("--bind=", 0) == 0) {
        opts->binds.push_back(RealPath(a.substr(7)));
    } else if (ParseServeOption(args, i, &opts->serve)) {
        return true;
    } else if (a == "--sleep-scale") {
        opts->sleep_scale = args[++*i];
    } else if (a.rfind("--sleep-scale=", 0) == 0) {
        opts->sleep_scale = a.substr(14);
    } else {
        return false;
    }
    ++*i;
    return true;
}

// The words after "--"; throws when there are none.
Args CommandAfter(const Args& args, size_t i) {
    if (i >= args.size() || args[i] != "--") ThrowMsg("expected -- and a command");
    Args cmd(args.begin() + static_cast<long>(i) + 1, args.end());
    if (cmd.empty()) ThrowMsg("no command after --");
    return cmd;
}

BootPlan MakePlan(const std::string& state, const RunOptions& run, Args argv) {
    BootPlan plan;
    plan.state = state;
    plan.sim_dir = Dirname(RealPath("/proc/self/exe"));
    plan.argv = WithServers(run.serve, plan.sim_dir, std::move(argv));
    plan.sleep_scale = run.sleep_scale;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) plan.cwd = cwd;
    plan.binds = run.binds;
    plan.shown.push_back(Dirname(plan.sim_dir));
    if (!plan.cwd.empty()) plan.shown.push_back(plan.cwd);
    const std::string updater = StateDir(state).ReadConf().Get("updater");
    if (!updater.empty()) {
        char buf[PATH_MAX];
        if (realpath(Dirname(updater).c_str(), buf) != nullptr) plan.shown.emplace_back(buf);
    }
    return plan;
}

}  // namespace

std::string DeviceDir(const std::string& path) {
    const std::string dir = RealPath(path);
    if (!StateDir(dir).Open("device.conf", O_PATH)) {
        ThrowMsg(path + " is not a device (no device.conf)");
    }
    return dir;
}

int CmdCreate(const Args& args) {
    if (args.empty()) ThrowMsg("usage: devsim create STATE [options]");
    CreateOptions opts;
    for (size_t i = 1; i < args.size();) {
        if (!ParseCreateOption(args, &i, &opts)) ThrowMsg("unknown option " + args[i]);
    }
    CreateDevice(args[0], opts);
    return 0;
}

int CmdRun(const Args& args) {
    if (args.empty()) ThrowMsg("usage: devsim run STATE [--sleep-scale F] [--bind DIR] -- CMD...");
    const std::string state = DeviceDir(args[0]);
    RunOptions run;
    size_t i = 1;
    while (i < args.size() && ParseRunOption(args, &i, &run)) {
    }
    return BootDevice(MakePlan(state, run, CommandAfter(args, i)));
}

int CmdShell(const Args& args) {
    if (args.empty()) ThrowMsg("usage: devsim shell STATE [--sleep-scale F] [--bind DIR]");
    const std::string state = DeviceDir(args[0]);
    RunOptions run;
    for (size_t i = 1; i < args.size();) {
        if (!ParseRunOption(args, &i, &run)) ThrowMsg("unknown option " + args[i]);
    }
    const std::string shell = access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
    return BootDevice(MakePlan(state, run, {shell, "-i"}));
}

int CmdExec(const Args& args) {
    CreateOptions opts;
    RunOptions run;
    size_t i = 0;
    while (i < args.size() && args[i] != "--") {
        if (args[i].empty() || args[i][0] != '-') {
            ThrowMsg("expected -- before the command " + args[i]);
        } else if (args[i] == "--keep") {
            run.keep = true;
            ++i;
        } else if (!ParseRunOption(args, &i, &run) && !ParseCreateOption(args, &i, &opts)) {
            ThrowMsg("unknown option " + args[i]);
        }
    }
    Args cmd = CommandAfter(args, i);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/devsim.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        ThrowSys("cannot create a state directory in " + Dirname(dir));
    int status = 125;
    try {
        CreateDevice(dir, opts);
        status = BootDevice(MakePlan(dir, run, std::move(cmd)));
    } catch (...) {
        std::error_code ec;
        if (!run.keep) std::filesystem::remove_all(dir, ec);
        throw;
    }
    if (run.keep) {
        std::fprintf(stderr, "devsim: the device is kept in %s\n", dir.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);  // a leftover in the temporary directory is harmless
    }
    return status;
}

}  // namespace devsim
