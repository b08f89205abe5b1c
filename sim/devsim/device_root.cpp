#include "device_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>

#include "file_util.h"
#include "mount_ops.h"
#include "platform/unique_fd.h"
#include "sys_error.h"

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
    InstallTrustedKeys(ctx, name, upper);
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
                // Seen, never changed: what the device may write is only
                // what the caller asked for (the state directory, --bind).
                MakeDirs(target);
                Bind(host, target, true);
                MakeReadOnly(target);
            }
        }
    }
    // The overlays keep their upper layers; the scratch mount point goes.
    DetachMount(scratch);
    if (rmdir(scratch.c_str()) != 0) ThrowSys("cannot remove " + scratch);
}

void MountFresh(const std::string& root, bool own_network) {
    MountFs("tmpfs", root, 0, "mode=0755");
    for (const char* d : {"tmp", "var", "run", "dev", "program", "proc", "sys"})
        MakeDirs(root + "/" + d);
    MountFs("tmpfs", root + "/tmp", MS_NOSUID | MS_NODEV, "mode=1777");
    MountFs("tmpfs", root + "/var", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/run", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/dev", MS_NOSUID, "mode=0755");
    MountFs("tmpfs", root + "/program", MS_NOSUID | MS_NODEV, "mode=0755");
    MountFs("tmpfs", root + "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
    // The namespace's own kernel view, beside the device's kernel files: its
    // PID namespace shows only the device's processes, and read-only it can
    // change no setting of the workstation's kernel.
    MakeDirs(root + "/proc/.kernel", 0555);
    MountFs("proc", root + "/proc/.kernel", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
    // sysfs shows the mounter's network only to that network's owner; a
    // device in a shared network gets an empty /sys.
    if (own_network) {
        MountFs("sysfs", root + "/sys", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
    } else {
        MountFs("tmpfs", root + "/sys", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
    }
}

void PopulateVar(const RootContext& ctx) {
    for (const char* d : {"log", "runtime", "tmp", "lock"}) MakeDirs(ctx.root + "/var/" + d);
    if (chmod((ctx.root + "/var/tmp").c_str(), 01777) != 0) ThrowSys("cannot set up /var/tmp");
    MakeSymlink("../run", ctx.root + "/var/run");
    // The configuration file system keeps its files across boots.
    BindState(ctx, "runtime", ctx.root + "/var/runtime", O_PATH | O_DIRECTORY);
}

void PopulateState(const BootPlan& plan, const RootContext& ctx) {
    MakeDirs(ctx.root + "/run/devsim");
    if (plan.sleep_scale) {
        // This boot's knob, without touching the state directory.
        DeviceConf conf = ctx.conf;
        conf.Set("sleep_scale", *plan.sleep_scale);
        const std::string copy = ctx.root + "/run/devsim/device.conf";
        WriteFile(copy, conf.Format());
        Bind(copy, ctx.root + kDeviceStateDir + "/device.conf", false);
    }
    for (const std::string& top : kFresh) InstallTrustedKeys(ctx, top, ctx.root + "/" + top);
    const std::string version_path = ctx.conf.Get("version_path", "/program/.version");
    if (const auto version = ctx.State().Read("version")) {
        WriteFile(ctx.root + version_path, *version);
    }
}

// Host directories that the device's fresh /tmp, /var or /run would hide
// (the build tree, the working directory) are shown read-only at their
// paths; the caller's --bind directories writable wherever they lie.
struct ShowAt {
    std::string path;
    size_t index;
    bool writable;
};

void BindNeeded(const BootPlan& plan, const std::string& root, const HostTrees& trees,
                const std::vector<upd::UniqueFd>& fds) {
    std::vector<ShowAt> todo;
    for (size_t i = 0; i < plan.shown.size(); ++i) todo.push_back({plan.shown[i], i, false});
    for (size_t i = 0; i < plan.binds.size(); ++i) todo.push_back({plan.binds[i], i, true});
    // Read-only ones first, each kind by path: a writable one inside a shown
    // one is mounted over it.
    std::sort(todo.begin(), todo.end(), [](const ShowAt& a, const ShowAt& b) {
        return std::tie(a.writable, a.path) < std::tie(b.writable, b.path);
    });
    std::vector<std::pair<std::string, bool>> done;
    for (const ShowAt& s : todo) {
        const std::string top = TopLevel(s.path);
        const bool hidden = top == "tmp" || top == "var" || top == "run";
        if (s.path == "/" + top && hidden) continue;
        if (s.path == "/" || (!s.writable && !hidden)) continue;
        const bool inside = std::any_of(done.begin(), done.end(), [&](const auto& d) {
            return d.second == s.writable &&
                   s.path.compare(0, d.first.size() + 1, d.first + "/") == 0;
        });
        const size_t at = s.writable ? plan.shown.size() + s.index : s.index;
        if (inside || (!trees.idmapped && !fds[at])) continue;
        MakeDirs(root + s.path);
        if (trees.idmapped) {
            AttachTree(s.writable ? trees.binds[s.index] : trees.shown[s.index], root + s.path);
        } else {
            Bind(FdPath(fds[at]), root + s.path, true);
            if (!s.writable) MakeReadOnly(root + s.path);
        }
        done.emplace_back(s.path, s.writable);
    }
}

void PivotInto(const std::string& root) {
    if (chdir(root.c_str()) != 0) ThrowSys("cannot enter " + root);
    if (syscall(SYS_pivot_root, ".", ".") != 0) ThrowSys("cannot pivot into " + root);
    DetachMount(".");
    if (chdir("/") != 0) ThrowSys("cannot enter the device root");
}

// The mounts so far, which show the workstation, become a copy that the
// kernel locks: the copy belongs to a user namespace below the one that
// mounted them.  Its read-only flags cannot be cleared (a remount, a bind
// of it remounted, mount_setattr on a clone) and its mounts cannot be taken
// away to uncover what lies below them.
void SealMounts(const upd::UniqueFd& device_userns) {
    if (setns(device_userns.get(), CLONE_NEWUSER) != 0) {
        ThrowSys("cannot enter the device's user namespace");
    }
    if (unshare(CLONE_NEWNS) != 0) ThrowSys("cannot seal the device's mounts");
}

}  // namespace

void BindState(const RootContext& ctx, const std::string& rel, const std::string& target,
               int flags) {
    const upd::UniqueFd fd = ctx.State().Open(rel, flags);
    if (!fd) ThrowSys("cannot open " + ctx.state_src + "/" + rel);
    Bind(FdPath(fd), target, false);
}

void EnterDeviceRoot(const BootPlan& plan, const HostTrees& trees,
                     const upd::UniqueFd& device_userns) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ThrowSys("cannot make the mounts private");
    }

    // Without idmapped copies, everything taken from the host is opened by
    // path before /run is covered (a directory that cannot be opened is
    // not shown).
    upd::UniqueFd state_fd;
    std::vector<upd::UniqueFd> fds;
    if (!trees.idmapped) {
        state_fd = upd::UniqueFd(open(plan.state.c_str(), O_PATH | O_CLOEXEC));
        if (!state_fd) ThrowSys("cannot open " + plan.state);
        for (const auto* list : {&plan.shown, &plan.binds}) {
            for (const std::string& b : *list)
                fds.emplace_back(open(b.c_str(), O_PATH | O_CLOEXEC));
        }
    }

    RootContext ctx;
    ctx.root = kBuildAt;
    ctx.sim_dir = plan.sim_dir;
    MountFresh(ctx.root, plan.net.empty());
    // The state directory first: the rest of the root is built from it.
    ctx.state_src = ctx.root + kDeviceStateDir;
    ctx.state_name = plan.state;
    MakeDirs(ctx.state_src);
    if (trees.idmapped) {
        AttachTree(trees.state, ctx.state_src);
    } else {
        Bind(FdPath(state_fd), ctx.state_src, false);
    }
    const StateDir state = ctx.State();
    ctx.conf = state.ReadConf();
    ctx.nodes = state.Nodes();
    state.CheckRecords();

    PopulateHostEntries(ctx);
    PopulateDev(ctx);
    PopulateProc(ctx);
    BindNeeded(plan, ctx.root, trees, fds);
    PivotInto(ctx.root);
    SealMounts(device_userns);

    // What comes from the state directory, inside the root now.
    ctx.root.clear();
    ctx.state_src = kDeviceStateDir;
    PopulateVar(ctx);
    PopulateState(plan, ctx);
    PopulateDevNodes(ctx);
    InstallVarTools(ctx);
}

}  // namespace devsim
