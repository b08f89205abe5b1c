#include "boot.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "device_init.h"
#include "file_util.h"
#include "mount_ops.h"
#include "namespaces.h"
#include "platform/unique_fd.h"
#include "shared_network.h"
#include "sys_error.h"

namespace devsim {
namespace {

volatile sig_atomic_t g_init_pid = 0;
volatile sig_atomic_t g_stopped_by = 0;

// The launcher's own end takes the device with it.
void StopDevice(int sig) {
    g_stopped_by = sig;
    if (g_init_pid > 0) (void)kill(g_init_pid, SIGKILL);  // it may be gone already
}

// The host identity of a device's root when devsim runs as root: no user
// or group of the workstation, so that the device can change nothing that
// is not explicitly given to it (kernel settings, files outside the state
// directory and the --bind directories).
constexpr unsigned kDeviceHostId = 0x7ffffff0;

// The caller becomes root of a new user namespace: uid and gid 0 map to
// the caller's own, as a normal user may do.
void EnterOwnUserNamespace() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        ThrowMsg("cannot create a user namespace: " + WhyNoUserNamespace(errno));
    }
    if (Exists("/proc/self/setgroups")) WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// A user namespace whose root is kDeviceHostId; invalid where that is not
// possible (devsim itself in a user namespace without that identity).
upd::UniqueFd DeviceUserNamespace() {
    try {
        return MakeChildNamespaces(0, kDeviceHostId).user;
    } catch (const Failure&) {
        return {};
    }
}

// The directories mapped to the device's root; nullopt where the kernel or
// a file system cannot map identities.
std::optional<HostTrees> IdmappedTrees(const BootPlan& plan, int ns) {
    HostTrees trees;
    trees.idmapped = true;
    trees.state = IdmappedTree(plan.state, ns, false, false);
    if (!trees.state) return std::nullopt;
    for (const std::string& b : plan.binds) {
        trees.binds.push_back(IdmappedTree(b, ns, true, false));
        if (!trees.binds.back()) return std::nullopt;
    }
    for (const std::string& s : plan.shown) {
        trees.shown.push_back(IdmappedTree(s, ns, true, true));
        if (!trees.shown.back()) return std::nullopt;
    }
    return trees;
}

// As root, the device's root is kDeviceHostId, and the directories the
// device may use are mounted with the caller's files mapped to it; the
// launcher itself stays root, to clean up after the device.  Where the
// kernel or a file system cannot map identities, the launcher becomes root
// of a namespace of its own as a normal user does, and the device's root is
// the caller's, behind the same read-only walls.
HostTrees PrepareUserNamespace(const BootPlan& plan) {
    upd::UniqueFd ns = geteuid() == 0 ? DeviceUserNamespace() : upd::UniqueFd();
    if (ns) {
        if (auto trees = IdmappedTrees(plan, ns.get())) {
            trees->userns = std::move(ns);
            return std::move(*trees);
        }
    }
    EnterOwnUserNamespace();
    return {};
}

// The device's PID namespace for the next child, and the user namespace
// of its programs, below the caller's, with the network (unless it joined a
// shared one), host name and IPC it owns (see DeviceInit).  Made before the
// PID namespace, so that no helper takes a number of the device.
ChildNamespaces EnterDeviceNamespaces(const BootPlan& plan) {
    const int net = plan.net.empty() ? CLONE_NEWNET : 0;
    ChildNamespaces ns = MakeChildNamespaces(net | CLONE_NEWUTS | CLONE_NEWIPC, 0);
    if (unshare(CLONE_NEWPID) != 0) ThrowSys("cannot create the device's namespaces");
    return ns;
}

// The launcher's child when the device has a user namespace of its own:
// it enters it, and process 1 of the device is its child.
int RunAsDeviceRoot(const BootPlan& plan, const HostTrees& trees, int parent_fd, int status_fd) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ThrowSys("cannot follow the launcher");
    if (setns(trees.userns.get(), CLONE_NEWUSER) != 0) {
        ThrowSys("cannot enter the device's user namespace");
    }
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        ThrowSys("cannot become root of the device");
    }
    const ChildNamespaces device_ns = EnterDeviceNamespaces(plan);
    const pid_t pid = Fork("the device");
    if (pid == 0) {
        int status = 125;
        try {
            status = DeviceInit(plan, trees, device_ns, parent_fd, status_fd);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devsim: %s\n", e.what());
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) ThrowSys("cannot wait for the device");
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

upd::UniqueFd LockState(const std::string& state) {
    upd::UniqueFd fd(open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + state);
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) ThrowMsg(state + " is running in another devsim");
        ThrowSys("cannot lock " + state);
    }
    return fd;
}

}  // namespace

int BootDevice(const BootPlan& plan) {
    // A descriptor the caller left open (a test runner's log, a pipe) would
    // give the device's programs a host file to write: only the standard
    // input, output and error are the device's.
    if (close_range(3, ~0U, 0) != 0) ThrowSys("cannot close the inherited descriptors");
    upd::UniqueFd lock = LockState(plan.state);
    // Joined while the launcher still has the workstation's rights: the
    // device's own user namespace has none over another device's network.
    if (!plan.net.empty()) JoinSharedNetwork(plan.net);
    const HostTrees trees = PrepareUserNamespace(plan);
    ChildNamespaces device_ns;
    if (!trees.userns) device_ns = EnterDeviceNamespaces(plan);
    auto [parent_read, parent_write] = MakePipe();
    auto [status_read, status_write] = MakePipe();
    const pid_t pid = Fork("the device");
    if (pid == 0) {
        // The lock is the launcher's: it ends with the launcher, not with
        // init's teardown.
        lock.reset();
        parent_write.reset();
        status_read.reset();
        int status = 125;
        try {
            status =
                trees.userns
                    ? RunAsDeviceRoot(plan, trees, parent_read.get(), status_write.get())
                    : DeviceInit(plan, trees, device_ns, parent_read.get(), status_write.get());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devsim: %s\n", e.what());
        }
        std::fflush(nullptr);
        _exit(status);
    }
    parent_read.reset();
    status_write.reset();
    g_init_pid = pid;
    // Keyboard signals reach the command directly; the launcher waits.
    (void)signal(SIGINT, SIG_IGN);  // cannot fail for these signals
    (void)signal(SIGQUIT, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = StopDevice;
    sigemptyset(&stop.sa_mask);
    for (const int sig : {SIGTERM, SIGHUP}) (void)sigaction(sig, &stop, nullptr);
    // Init reports the status before it exits: the kernel's teardown of the
    // device's mounts, which follows, takes longer than the whole boot and
    // need not be waited for.
    unsigned char byte = 0;
    ssize_t n = 0;
    while ((n = read(status_read.get(), &byte, 1)) < 0 && errno == EINTR && g_stopped_by == 0) {
    }
    if (g_stopped_by != 0) return 128 + g_stopped_by;
    if (n == 1) return byte;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) ThrowSys("cannot wait for the device");
    }
    g_init_pid = 0;
    if (g_stopped_by != 0) return 128 + g_stopped_by;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace devsim
