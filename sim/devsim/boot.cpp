#include "boot.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "device_init.h"
#include "file_util.h"
#include "sys_error.h"
#include "unique_fd.h"

namespace devsim {
namespace {

volatile sig_atomic_t g_init_pid = 0;
volatile sig_atomic_t g_stopped_by = 0;

// The launcher's own end takes the device with it.
void StopDevice(int sig) {
    g_stopped_by = sig;
    if (g_init_pid > 0) (void)kill(g_init_pid, SIGKILL);  // it may be gone already
}

void WriteProcFile(const std::string& path, const std::string& text) {
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + path);
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ThrowSys("cannot write " + path);
    }
}

// The caller becomes root of a new user namespace: uid and gid 0 map to
// the caller's own, as a normal user may do.
void EnterUserNamespace() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        const int err = errno;
        std::string why = std::strerror(err);
        if (err == ENOSPC) {
            why += " (the sysctl user.max_user_namespaces allows no more here)";
        } else if (err == EPERM) {
            why +=
                " (are unprivileged user namespaces allowed? see the sysctls "
                "kernel.unprivileged_userns_clone and "
                "kernel.apparmor_restrict_unprivileged_userns)";
        }
        ThrowMsg("cannot create a user namespace: " + why);
    }
    if (Exists("/proc/self/setgroups")) WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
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
    upd::UniqueFd lock = LockState(plan.state);
    EnterUserNamespace();
    if (unshare(CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET) != 0) {
        ThrowSys("cannot create the device's namespaces");
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowSys("cannot create a pipe");
    upd::UniqueFd parent_read(fds[0]);
    upd::UniqueFd parent_write(fds[1]);
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowSys("cannot create a pipe");
    upd::UniqueFd status_read(fds[0]);
    upd::UniqueFd status_write(fds[1]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) ThrowSys("cannot start the device");
    if (pid == 0) {
        // The lock is the launcher's: it ends with the launcher, not with
        // init's teardown.
        lock.reset();
        parent_write.reset();
        status_read.reset();
        int status = 125;
        try {
            status = DeviceInit(plan, parent_read.get(), status_write.get());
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
