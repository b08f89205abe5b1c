#include "device_init.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_root.h"
#include "device_time.h"
#include "exec_guard.h"
#include "file_util.h"
#include "json_text.h"
#include "namespaces.h"
#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {
namespace {

constexpr const char* kTrigger = "/proc/rmc/test";
constexpr const char* kHostname = "nvr";

std::string EventsPath() {
    return std::string(kDeviceStateDir) + "/events";
}

void BringUpLoopback() {
    upd::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) ThrowSys("cannot open a socket");
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) ThrowSys("cannot read the flags of lo");
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(sock.get(), SIOCSIFFLAGS, &req) != 0) ThrowSys("cannot bring up lo");
}

// Sanitizer runtimes must not insist on coming first: the flash library is
// preloaded into every program of the device.
void SetEnvironment() {
    const char* old = std::getenv("ASAN_OPTIONS");
    std::string value = old == nullptr ? "" : old;
    if (value.find("verify_asan_link_order") == std::string::npos) {
        value += std::string(value.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    // The leak checker lists threads under /proc/<pid>/task, which the
    // device's own /proc does not hold; leaks are checked outside devices.
    if (value.find("detect_leaks") == std::string::npos) value += ":detect_leaks=0";
    (void)setenv("ASAN_OPTIONS", value.c_str(), 1);  // only fails without memory
    // A temporary directory of the workstation that the device does not
    // show would make every temporary file of the device fail.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && access(tmpdir, W_OK) != 0)
        (void)setenv("TMPDIR", "/tmp", 1);  // as above
}

[[noreturn]] void ExecCommand(const BootPlan& plan) {
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);  // cannot fail with a valid set
    for (int sig = 1; sig < NSIG; ++sig) (void)signal(sig, SIG_DFL);  // some cannot be set
    // Process 1 changed its ids on entering the device, which leaves it and
    // this copy of it undumpable until the exec: the exec guard could not
    // read what this process asks to run.
    (void)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // cannot fail for 1
    std::vector<char*> argv;
    for (const std::string& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int err = errno;
    std::fprintf(stderr, "devsim: cannot run %s: %s\n", argv[0], std::strerror(err));
    _exit(err == ENOENT ? 127 : 126);
}

class Init {
  public:
    Init() : vclock_(std::string(kDeviceStateDir) + "/vclock") {}

    int Run(const BootPlan& plan) {
        vclock_.Reset();
        boot_ns_ = MonotonicNs();
        WriteFile(kBootStampPath, std::to_string(boot_ns_) + "\n");
        AppendEvent(EventsPath(), Now(), "boot");

        sigset_t all;
        sigfillset(&all);
        if (sigprocmask(SIG_BLOCK, &all, nullptr) != 0) ThrowSys("cannot block signals");
        signals_ = upd::UniqueFd(signalfd(-1, &all, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signals_) ThrowSys("cannot read signals");
        watch_ = upd::UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!watch_ || inotify_add_watch(watch_.get(), kTrigger, IN_CLOSE_WRITE) < 0) {
            ThrowSys(std::string("cannot watch ") + kTrigger);
        }
        trigger_ = upd::UniqueFd(open(kTrigger, O_RDONLY | O_CLOEXEC));
        if (!trigger_) ThrowSys(std::string("cannot open ") + kTrigger);

        std::string why;
        exec_guard_ = InstallExecGuard(&why);
        if (!exec_guard_) {
            std::fprintf(stderr,
                         "devsim: warning: static programs cannot be refused in this device "
                         "(no seccomp listener: %s)\n",
                         why.c_str());
        }
        command_ = fork();
        if (command_ < 0) ThrowSys("cannot start the command");
        if (command_ == 0) ExecCommand(plan);

        while (!ended_) {
            pollfd fds[3] = {
                {watch_.get(),      POLLIN, 0},
                {signals_.get(),    POLLIN, 0},
                {exec_guard_.get(), POLLIN, 0}  // ignored when there is none (-1)
            };
            if (poll(fds, 3, -1) < 0 && errno != EINTR) ThrowSys("cannot wait for events");
            if ((fds[2].revents & POLLIN) != 0) AnswerExec(exec_guard_.get());
            ReadTrigger();
            ReadSignals();
        }
        // What the command did just before it ended is still queued.
        ReadTrigger();
        ReadSignals();
        AppendEvent(EventsPath(), Now(), "end",
                    {
                        {"status", status_}
        });
        // Nothing of this boot may still run once the launcher reports.
        (void)kill(-1, SIGKILL);  // fails only when no other process is left
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        return status_;
    }

  private:
    DeviceTime Now() const { return TimeSince(boot_ns_, vclock_); }

    void ReadTrigger() {
        char events[4096];
        if (read(watch_.get(), events, sizeof events) <= 0) return;
        char bytes[4096];
        const ssize_t n = pread(trigger_.get(), bytes, sizeof bytes, 0);
        if (n <= 0) return;
        // Truncated by path: closing a descriptor opened for writing would
        // itself be seen as a new write.
        (void)truncate(kTrigger, 0);  // a later write is still read whole
        JsonRecord fields;
        SetBytes(fields, "bytes", std::string_view(bytes, static_cast<size_t>(n)));
        AppendEvent(EventsPath(), Now(), "trigger", fields);
    }

    void ReadSignals() {
        signalfd_siginfo info{};
        while (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGCHLD) {
                Reap();
                continue;
            }
            JsonRecord fields = {
                {"sig",      info.ssi_signo},
                {"from_pid", info.ssi_pid  },
            };
            if (info.ssi_pid != 0) {
                if (auto comm =
                        ReadFile("/proc/.kernel/" + std::to_string(info.ssi_pid) + "/comm")) {
                    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
                    SetBytes(fields, "from_comm", *comm);
                }
            }
            AppendEvent(EventsPath(), Now(), "signal", fields);
        }
    }

    void Reap() {
        int st = 0;
        pid_t pid = 0;
        while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
            if (pid != command_) continue;
            ended_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
    }

    VClock vclock_;
    int64_t boot_ns_ = 0;
    upd::UniqueFd signals_;
    upd::UniqueFd watch_;
    upd::UniqueFd trigger_;
    upd::UniqueFd exec_guard_;
    pid_t command_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace

int DeviceInit(const BootPlan& plan, const HostTrees& trees, const ChildNamespaces& ns,
               int parent_fd, int status_fd) {
    // The device ends with its launcher, however that ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ThrowSys("cannot follow the launcher");
    pollfd parent{parent_fd, POLLIN, 0};
    if (poll(&parent, 1, 0) > 0) return 125;  // the launcher is already gone
    for (const auto& [fd, type] : {
             std::pair{&ns.net, CLONE_NEWNET},
             std::pair{&ns.uts, CLONE_NEWUTS},
             std::pair{&ns.ipc, CLONE_NEWIPC}
    }) {
        if (!*fd) continue;  // a shared network, joined by the launcher
        if (setns(fd->get(), type) != 0) ThrowSys("cannot enter the device's namespaces");
    }
    if (unshare(CLONE_NEWNS) != 0) ThrowSys("cannot create a mount namespace");
    EnterDeviceRoot(plan, trees, ns.user);
    if (sethostname(kHostname, std::strlen(kHostname)) != 0) ThrowSys("cannot set the host name");
    // A shared network is its owner's to set up; the device has no rights there.
    if (plan.net.empty()) BringUpLoopback();
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0 && chdir("/") != 0) {
        ThrowSys("cannot enter a directory");
    }
    SetEnvironment();
    Init init;
    const int status = init.Run(plan);
    // Reported before the watches close: closing an inotify descriptor
    // waits for the kernel's grace period, tens of milliseconds at times.
    const auto byte = static_cast<unsigned char>(status);
    (void)write(status_fd, &byte, 1);  // without it the launcher reads the exit status
    return status;
}

}  // namespace devsim
