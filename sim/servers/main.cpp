// devserve: inside a device, starts the servers named in its first word,
// runs the command, stops the servers and exits with the command's status.
// `devsim run STATE --serve tftp,ftp,http,https -- CMD` runs CMD through it.
//
//   devserve [--ftp-user USER] LIST -- CMD...   (LIST: tftp, ftp, http, https,
//                                                comma-separated)
//
// The FTP password comes in the environment (DEVSIM_FTP_PASSWORD), so that
// it is on no command line; the command does not inherit it.

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_servers.h"
#include "sys_error.h"

namespace {

constexpr const char* kDefaultAccount = "nvrftp";

std::string SelfDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) devsim::ThrowSys("cannot find devserve");
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

devsim::ServerPlan ParsePlan(const std::vector<std::string>& args, size_t* next) {
    devsim::ServerPlan plan;
    plan.ftp_user = kDefaultAccount;
    const char* password = std::getenv("DEVSIM_FTP_PASSWORD");
    plan.ftp_password = password != nullptr ? password : kDefaultAccount;
    size_t i = 0;
    if (i + 1 < args.size() && args[i] == "--ftp-user") {
        plan.ftp_user = args[i + 1];
        i += 2;
    }
    if (i + 2 >= args.size() || args[i + 1] != "--")
        devsim::ThrowMsg("usage: devserve [--ftp-user USER] tftp,ftp,http,https -- CMD...");
    const std::string& list = args[i];
    for (size_t pos = 0; pos <= list.size();) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string word = list.substr(pos, end - pos);
        if (word == "tftp") {
            plan.tftp = true;
        } else if (word == "ftp") {
            plan.ftp = true;
        } else if (word == "http") {
            plan.http = true;
        } else if (word == "https") {
            plan.https = true;
        } else {
            devsim::ThrowMsg("--serve: no server named " + word + " (tftp, ftp, http, https)");
        }
        pos = end + 1;
    }
    plan.shim = SelfDir() + "/libdevsim_setgroups.so";
    *next = i + 2;
    return plan;
}

int RunCommand(const std::vector<std::string>& cmd) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) devsim::ThrowSys("cannot start the command");
    if (pid == 0) {
        (void)signal(SIGINT, SIG_DFL);  // restores what the launcher passed on
        (void)signal(SIGQUIT, SIG_DFL);
        std::vector<char*> argv;
        for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        const int err = errno;
        std::fprintf(stderr, "devsim: cannot run %s: %s\n", argv[0], std::strerror(err));
        _exit(err == ENOENT ? 127 : 126);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) devsim::ThrowSys("cannot wait for the command");
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Keyboard signals are the command's to act on, as under a shell.
    (void)signal(SIGINT, SIG_IGN);  // cannot fail for these signals
    (void)signal(SIGQUIT, SIG_IGN);
    try {
        size_t next = 0;
        const devsim::ServerPlan plan = ParsePlan(args, &next);
        (void)unsetenv("DEVSIM_FTP_PASSWORD");  // fails only for a bad name
        devsim::DeviceServers servers;
        servers.Start(plan);
        return RunCommand(
            std::vector<std::string>(args.begin() + static_cast<long>(next), args.end()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 125;
    }
}
