#include "namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys_error.h"

namespace devsim {

Pipe MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowSys("cannot create a pipe");
    return {upd::UniqueFd(fds[0]), upd::UniqueFd(fds[1])};
}

pid_t Fork(const std::string& what) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) ThrowSys("cannot start " + what);
    return pid;
}

void WriteProcFile(const std::string& path, const std::string& text) {
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + path);
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ThrowSys("cannot write " + path);
    }
}

std::string WhyNoUserNamespace(int err) {
    std::string why = std::strerror(err);
    if (err == ENOSPC) {
        why += " (the sysctl user.max_user_namespaces allows no more here)";
    } else if (err == EPERM) {
        why +=
            " (are unprivileged user namespaces allowed? see the sysctls "
            "kernel.unprivileged_userns_clone and "
            "kernel.apparmor_restrict_unprivileged_userns)";
    }
    return why;
}

ChildNamespaces MakeChildNamespaces(int others, unsigned lower) {
    auto [ready_r, ready_w] = MakePipe();
    auto [done_r, done_w] = MakePipe();
    const pid_t pid = Fork("a helper");
    if (pid == 0) {
        ready_r.reset();
        done_w.reset();
        // Its /proc files must belong to its own identity for the caller to
        // write the maps: a parent that changed identity is not dumpable,
        // and neither is its child until it says so.
        (void)prctl(PR_SET_DUMPABLE, 1);  // without it the maps fail, and say so
        // Its process id as the caller's /proc numbers it (the caller may
        // be in another PID namespace than that procfs), or the error.
        char self[32];
        ssize_t n = -1;
        if (unshare(CLONE_NEWUSER | others) == 0) n = readlink("/proc/self", self, sizeof self);
        std::string reply;
        if (n > 0) {
            reply.assign(self, static_cast<size_t>(n));
        } else {
            // Appended, not "E" + ...: GCC 12 warns falsely (-Wrestrict) there.
            reply = "E";
            reply += std::to_string(errno);
        }
        (void)write(ready_w.get(), reply.data(), reply.size());  // a short reply fails the caller
        ready_w.reset();
        char byte = 0;
        (void)read(done_r.get(), &byte, 1);  // ends when the caller closes
        _exit(0);
    }
    ready_w.reset();
    done_r.reset();
    char buf[32];
    ssize_t n = 0;
    while ((n = read(ready_r.get(), buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    const std::string reply = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "E0";
    ChildNamespaces ns;
    std::string failure;
    if (reply[0] == 'E') {
        const int err = std::atoi(reply.c_str() + 1);
        failure = "cannot create a user namespace: " + WhyNoUserNamespace(err != 0 ? err : EIO);
    } else {
        const std::string proc = "/proc/" + reply;
        const std::string map = "0 " + std::to_string(lower) + " 1\n";
        try {
            WriteProcFile(proc + "/uid_map", map);
            WriteProcFile(proc + "/gid_map", map);
            const auto open_ns = [&](const char* name) {
                upd::UniqueFd fd(open((proc + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
                if (!fd) ThrowSys("cannot open " + proc + "/ns/" + name);
                return fd;
            };
            ns.user = open_ns("user");
            if ((others & CLONE_NEWNET) != 0) ns.net = open_ns("net");
            if ((others & CLONE_NEWUTS) != 0) ns.uts = open_ns("uts");
            if ((others & CLONE_NEWIPC) != 0) ns.ipc = open_ns("ipc");
        } catch (const Failure& e) {
            failure = e.what();
        }
    }
    done_w.reset();
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!failure.empty()) ThrowMsg(failure);
    return ns;
}

}  // namespace devsim
