// create, run, exec and shell: the commands that make or start a device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "boot.h"
#include "cli.h"
#include "create_device.h"
#include "create_options.h"
#include "device_serve_option.h"
#include "file_util.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

// Resolves links and relative parts through realpath, so the result is absolute; the path must
// exist, or the error carries realpath's errno.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) ThrowSys("cannot find " + path);
    return buf;
}

// Cuts at the last slash: "/a/b" gives "/a", and "/a" gives "/" because its slash is at position
// 0. A name without a slash comes back whole, since substr then gets npos as its length.
std::string Dirname(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The parser writes into these fields through pointers that AddRunOptions hands out, so an object
// must keep its address until the command's action has run.
struct RunOptions {
    std::optional<std::string> sleep_scale;
    Args binds;  // as given; the plan holds them resolved
    bool keep = false;
    ServeOptions serve;
    std::string net;
};

constexpr const char* kCommandHelp =
    "CMD runs as the device's root with devsim's standard input, output and error;\n"
    "devsim's exit status is CMD's.";

// The group is a default of the command: it covers the options added from here on, until the last
// line puts "Options" back for whatever the caller adds afterwards, such as --keep of exec.
void AddRunOptions(CLI::App* cmd, RunOptions* run) {
    cmd->option_defaults()->group("Run options");
    // A callback instead of a plain string keeps sleep_scale at nullopt until a value is given.
    AddSleepScale(
        cmd, [run](const std::string& v) { run->sleep_scale = v; },
        "this boot's sleep scale (the state directory keeps its own)");
    cmd->add_option("--bind", run->binds,
                    "show a host directory inside at the same path (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);  // one directory per --bind, "[a,b]" one name
    AddServeOptions(cmd, &run->serve);
    cmd->add_option("--net", run->net,
                    "join this network namespace (such as /proc/PID/ns/net of a process in "
                    "another device) instead of a network of the device's own; needs root")
        ->type_name("NSFILE");
    cmd->option_defaults()->group("Options");
}

// The device command: the words after "--"; throws when there are none.
Args DeviceCommand(const std::optional<Args>& command) {
    // nullopt means that the line had no "--", an empty list that nothing followed it; each gets
    // its own message.
    if (!command) throw CLI::ValidationError("expected -- and a command");
    if (command->empty()) throw CLI::ValidationError("no command after --");
    return *command;
}

// Turns the parsed options into a boot plan. A --bind directory that cannot be resolved stops the
// boot with an error, while the current directory and the updater's directory are left out of the
// plan when they cannot be found.
BootPlan MakePlan(const std::string& state, const RunOptions& run, Args argv) {
    BootPlan plan;
    plan.state = state;
    // The link names the running program: for /opt/sim/bin/devsim, sim_dir becomes /opt/sim/bin.
    // It must be set before WithServers, which takes it.
    plan.sim_dir = Dirname(RealPath("/proc/self/exe"));
    plan.argv = WithServers(run.serve, plan.sim_dir, std::move(argv));
    plan.sleep_scale = run.sleep_scale;
    plan.net = run.net;  // a /proc/PID/ns/net link has no real path to resolve
    char cwd[PATH_MAX];
    // On failure cwd stays empty, which the test further down takes as nothing to show.
    if (getcwd(cwd, sizeof cwd) != nullptr) plan.cwd = cwd;
    for (const std::string& b : run.binds) plan.binds.push_back(RealPath(b));
    // The parent of the program's directory is shown, so /opt/sim for a sim_dir of /opt/sim/bin.
    plan.shown.push_back(Dirname(plan.sim_dir));
    if (!plan.cwd.empty()) plan.shown.push_back(plan.cwd);
    const std::string updater = StateDir(state).ReadConf().Get("updater");
    if (!updater.empty()) {
        char buf[PATH_MAX];
        // Calls realpath directly because RealPath would throw: a configured updater whose
        // directory is missing here does not prevent the boot.
        if (realpath(Dirname(updater).c_str(), buf) != nullptr) plan.shown.emplace_back(buf);
    }
    return plan;
}

// A device made for argv in the temporary directory, removed afterwards
// unless kept.
int Exec(const CreateOptions& opts, const RunOptions& run, Args argv) {
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/devsim.XXXXXX";
    // mkdtemp replaces the six X in place, so from here on dir holds the name of the new
    // directory.
    if (mkdtemp(dir.data()) == nullptr)
        ThrowSys("cannot create a state directory in " + Dirname(dir));
    int status = 125;
    try {
        // The device must exist before MakePlan, which reads its configuration from dir.
        CreateDevice(dir, opts);
        status = BootDevice(MakePlan(dir, run, std::move(argv)));
    } catch (...) {
        // The error_code form of remove_all reports failure without throwing, so the exception
        // passed on is the one that stopped the device.
        std::error_code ec;
        if (!run.keep) std::filesystem::remove_all(dir, ec);
        throw;
    }
    if (run.keep) {
        // Goes to standard error because standard output belongs to the command.
        std::fprintf(stderr, "devsim: the device is kept in %s\n", dir.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);  // a leftover in the temporary directory is harmless
    }
    return status;
}

}  // namespace

std::string DeviceDir(const std::string& path) {
    const std::string dir = RealPath(path);
    // O_PATH asks only for a handle on the file, not for the right to read it.
    if (!StateDir(dir).Open("device.conf", O_PATH)) {
        ThrowMsg(path + " is not a device (no device.conf)");
    }
    return dir;
}

// Only registers the commands. The actions run after the parse and look at *command then, so the
// caller must keep it alive and fill it before it runs *chosen.
void AddBootCommands(CLI::App* app, const std::optional<Args>* command, Action* chosen) {
    struct Line {
        std::string state;
        CreateOptions create;
        RunOptions run;
    };
    // Each command's options live as long as its action.
    auto create = std::make_shared<Line>();
    CLI::App* cmd =
        AddCommand(app, "create", "make a device in STATE (missing or empty)", chosen, [create] {
            CreateDevice(create->state, create->create);
            return 0;
        });
    cmd->add_option("STATE", create->state, "the state directory")->required();
    AddCreateOptions(cmd, &create->create);

    auto run = std::make_shared<Line>();
    cmd = AddCommand(app, "run", "boot the device once and run CMD as its root", chosen,
                     [run, command] {
                         // Checked before the state directory is touched, so a missing command is
                         // reported as a usage error even when STATE is wrong too.
                         Args argv = DeviceCommand(*command);
                         const std::string state = DeviceDir(run->state);
                         return BootDevice(MakePlan(state, run->run, std::move(argv)));
                     });
    cmd->add_option("STATE", run->state, "the state directory")->required();
    AddRunOptions(cmd, &run->run);
    cmd->footer(kCommandHelp);

    auto exec = std::make_shared<Line>();
    cmd = AddCommand(
        app, "exec", "the same in a throw-away device in $TMPDIR (or /tmp)", chosen,
        [exec, command] { return Exec(exec->create, exec->run, DeviceCommand(*command)); });
    AddCreateOptions(cmd, &exec->create, false);
    AddRunOptions(cmd, &exec->run);
    cmd->add_flag("--keep", exec->run.keep, "keep the device and name it on standard error");
    cmd->footer(kCommandHelp);

    auto shell = std::make_shared<Line>();
    cmd = AddCommand(app, "shell", "an interactive shell in the device", chosen, [shell] {
        const std::string state = DeviceDir(shell->state);
        // Looks at the workstation's own /bin/bash, before the device is started.
        const std::string sh = access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
        return BootDevice(MakePlan(state, shell->run, {sh, "-i"}));
    });
    cmd->add_option("STATE", shell->state, "the state directory")->required();
    AddRunOptions(cmd, &shell->run);
}

}  // namespace devsim
