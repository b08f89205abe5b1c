#include "device_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "file_util.h"
#include "mount_ops.h"
#include "sys_error.h"
#include "unique_fd.h"

namespace devsim {
namespace {

// The new root is built on the host's /run, which the device never sees.
constexpr const char* kBuildAt = "/run";

// Host top-level directories the device gets fresh instead.
const std::set<std::string> kFresh = {"tmp", "var", "run", "dev", "proc", "sys", "program"};
// Host top-level directories the device writes to through an overlay, so
// that tools installed there never reach the host.
const std::set<std::string> kOverlaid = {"usr", "etc",   "opt",   "bin",   "sbin",
                                         "lib", "lib32", "lib64", "libx32"};

std::string FdPath(const upd::UniqueFd& fd) {
    return "/proc/self/fd/" + std::to_string(fd.get());
}

upd::UniqueFd OpenPath(const std::string& path) {
    upd::UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + path);
    return fd;
}

std::string TopLevel(const std::string& path) {
    const size_t end = path.find('/', 1);
    return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// An overlay whose upper layer lies on a scratch tmpfs; the directories
// that tools are installed into exist in the upper layer from the start,
// so that creating in them needs no copy-up of host-owned directories
// (which a normal user's namespace could not chown).
void MountOverlay(const RootContext& ctx, const std::string& scratch, const std::string& name,
                  const std::string& target) {
    const std::string upper = scratch + "/" + name + "/upper";
    const std::string work = scratch + "/" + name + "/work";
    MakeDirs(upper);
    MakeDirs(work);
    if (name == "usr") {
        for (const char* sub : {"bin", "sbin", "local", "local/bin", "local/sbin"}) {
            struct stat st {};
            if (lstat(("/usr/" + std::string(sub)).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                MakeDirs(upper + "/" + sub);
            }
        }
    }
    PrepareUpper(ctx, name, upper);
    MakeDirs(target);
    MountFs("overlay", target, 0, "lowerdir=/" + name + ",upperdir=" + upper + ",workdir=" + work);
}

void PopulateHostEntries(const RootContext& ctx) {
    const std::string& root = ctx.root;
    const std::string scratch = root + "/.overlays";
    MakeDirs(scratch);
    MountFs("tmpfs", scratch, 0, "mode=0755");
    DIR* dir = opendir("/");
    if (dir == nullptr) ThrowSys("cannot list /");
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
    (void)closedir(dir);  // only read
    for (const std::string& name : names) {
        if (name == "." || name == ".." || kFresh.count(name) != 0 || name == ".devsim") continue;
        const std::string host = "/" + name;
        const std::string target = root + host;
        struct stat st {};
        if (lstat(host.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = readlink(host.c_str(), link, sizeof link - 1);
            if (n > 0) MakeSymlink(std::string(link, static_cast<size_t>(n)), target);
        } else if (S_ISDIR(st.st_mode)) {
            if (kOverlaid.count(name) != 0) {
                MountOverlay(ctx, scratch, name, target);
            } else {
                MakeDirs(target);
                Bind(host, target, true);
            }
        }
    }
    // The overlays keep their upper layers; the scratch mount point goes.
    DetachMount(scratch);
    if (rmdir(scratch.c_str()) != 0) ThrowSys("cannot remove " + scratch);
}

void MountFresh(const std::string& root) {
    MountFs("tmpfs", root, 0, "mode=0755");
    for (const char* d : {"tmp", "var", "run", "dev", "program", "proc", "sys"})
        MakeDirs(root + "/" + d);
    MountFs("tmpfs", root + "/tmp", MS_NOSUID | MS_NODEV, "mode=1777");
    MountFs("tmpfs", root + "/var", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/run", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/dev", MS_NOSUID, "mode=0755");
    MountFs("tmpfs", root + "/program", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
    // The namespace's own kernel view, beside the device's kernel files.
    MakeDirs(root + "/proc/.kernel", 0555);
    MountFs("proc", root + "/proc/.kernel", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    MountFs("sysfs", root + "/sys", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
}

void PopulateVar(const RootContext& ctx) {
    for (const char* d : {"log", "runtime", "tmp", "lock"}) MakeDirs(ctx.root + "/var/" + d);
    if (chmod((ctx.root + "/var/tmp").c_str(), 01777) != 0) ThrowSys("cannot set up /var/tmp");
    MakeSymlink("../run", ctx.root + "/var/run");
    // The configuration file system keeps its files across boots.
    Bind(ctx.state_src + "/runtime", ctx.root + "/var/runtime", false);
}

void PopulateState(const BootPlan& plan, const RootContext& ctx) {
    MakeDirs(ctx.root + kDeviceStateDir);
    Bind(ctx.state_src, ctx.root + kDeviceStateDir, false);
    MakeDirs(ctx.root + "/run/devsim");
    if (plan.sleep_scale) {
        // This boot's knob, without touching the state directory.
        DeviceConf conf = ctx.conf;
        conf.Set("sleep_scale", *plan.sleep_scale);
        const std::string copy = ctx.root + "/run/devsim/device.conf";
        WriteFile(copy, conf.Format());
        Bind(copy, ctx.root + kDeviceStateDir + "/device.conf", false);
    }
    const std::string version_path = ctx.conf.Get("version_path", "/program/.version");
    if (const auto version = ReadFile(ctx.state_src + "/version")) {
        WriteFile(ctx.root + version_path, *version);
    }
}

// Host directories the command needs (the build tree, the working
// directory) that the device's fresh /tmp, /var or /run would hide.
void BindNeeded(const BootPlan& plan, const std::string& root, std::vector<upd::UniqueFd>& fds) {
    std::vector<std::pair<std::string, size_t>> todo;
    for (size_t i = 0; i < plan.binds.size(); ++i) todo.emplace_back(plan.binds[i], i);
    std::sort(todo.begin(), todo.end());
    std::vector<std::string> done;
    for (const auto& [path, index] : todo) {
        const std::string top = TopLevel(path);
        if (path == "/" + top || (top != "tmp" && top != "var" && top != "run")) continue;
        const bool inside = std::any_of(done.begin(), done.end(), [&](const std::string& d) {
            return path.compare(0, d.size() + 1, d + "/") == 0;
        });
        if (inside || !fds[index]) continue;
        MakeDirs(root + path);
        Bind(FdPath(fds[index]), root + path, true);
        done.push_back(path);
    }
}

void PivotInto(const std::string& root) {
    if (chdir(root.c_str()) != 0) ThrowSys("cannot enter " + root);
    if (syscall(SYS_pivot_root, ".", ".") != 0) ThrowSys("cannot pivot into " + root);
    DetachMount(".");
    if (chdir("/") != 0) ThrowSys("cannot enter the device root");
}

}  // namespace

void EnterDeviceRoot(const BootPlan& plan) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ThrowSys("cannot make the mounts private");
    }
    // Everything taken from the host is opened before /run is covered.
    const upd::UniqueFd state_fd = OpenPath(plan.state);
    std::vector<upd::UniqueFd> bind_fds;
    for (const std::string& b : plan.binds)
        bind_fds.emplace_back(open(b.c_str(), O_PATH | O_CLOEXEC));

    RootContext ctx;
    ctx.root = kBuildAt;
    ctx.state_src = FdPath(state_fd);
    ctx.sim_dir = plan.sim_dir;
    const StateDir state(plan.state);
    ctx.conf = state.ReadConf();
    ctx.nodes = state.Nodes();

    MountFresh(ctx.root);
    PopulateHostEntries(ctx);
    PopulateVar(ctx);
    PopulateState(plan, ctx);
    PopulateDev(ctx);
    PopulateProc(ctx);
    BindNeeded(plan, ctx.root, bind_fds);
    InstallVarTools(ctx);
    PivotInto(ctx.root);
}

}  // namespace devsim
