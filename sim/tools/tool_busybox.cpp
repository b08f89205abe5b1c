// /bin/busybox of the device carries only the flash applets, and those are
// the updater's own: "busybox flashcp ..." runs "<updater> flashcp ...".

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_util.h"
#include "state_dir.h"
#include "tools.h"

namespace devsim {

int ToolBusybox(ToolCall& call) {
    if (call.argv.size() < 2 || (call.argv[1] != "flashcp" && call.argv[1] != "flash_eraseall")) {
        std::fprintf(stderr, "%s: applet not found\n",
                     call.argv.size() < 2 ? "busybox" : call.argv[1].c_str());
        return 127;
    }
    const auto conf = ReadFile(StateFile("device.conf"));
    const std::string updater = DeviceConf::Parse(conf.value_or("")).Get("updater");
    if (updater.empty())
        return Fail(call, "no updater for the applets (devsim create --updater PATH)");
    std::vector<std::string> args = call.argv;
    args[0] = updater;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // A child, so that the call is journalled with its result.
    const pid_t pid = fork();
    if (pid < 0) return FailSys(call, "cannot start " + updater);
    if (pid == 0) {
        execv(argv[0], argv.data());
        std::fprintf(stderr, "busybox: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return FailSys(call, "cannot wait for " + updater);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace devsim
