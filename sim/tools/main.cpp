// devtool: the device tools of a simulated recorder in one program, called
// under each tool's name (or as "devtool NAME ARGS...").  Every call is
// journalled with its arguments and result, and fails on demand.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools.h"

namespace {

using devsim::ToolCall;

struct ToolEntry {
    const char* name;
    int (*run)(ToolCall&);
    bool writes_flash;  // runs in a child, so that a power cut still leaves a record
};

constexpr ToolEntry kTools[] = {
    {"nandwrite",       devsim::ToolNandwrite,      true },
    {"nandwrite_mboot", devsim::ToolNandwriteMboot, true },
    {"ubiupdatevol",    devsim::ToolUbiupdatevol,   false},
    {"mmcwrite",        devsim::ToolMmcwrite,       true },
    {"flash_tool",      devsim::ToolFlashTool,      false},
    {"loadtools",       devsim::ToolLoadtools,      false},
    {"mount",           devsim::ToolRecordOnly,     false},
    {"pg_ctl",          devsim::ToolRecordOnly,     false},
    {"mt",              devsim::ToolRecordOnly,     false},
    {"busybox",         devsim::ToolBusybox,        false},
    {"pidof",           devsim::ToolPidof,          false},
    {"killall",         devsim::ToolKillall,        false},
    {"reboot",          devsim::ToolReboot,         false},
    {"tftp",            devsim::ToolTftp,           false},
    {"ftpget",          devsim::ToolFtpget,         false},
    {"sleep",           devsim::ToolSleep,          false},
};

int RunInChild(const ToolEntry& tool, ToolCall& call) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return devsim::FailSys(call, "cannot start");
    if (pid == 0) {
        const int rc = tool.run(call);
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return devsim::FailSys(call, "cannot wait");
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv, argv + argc);
    std::string_view name = args[0];
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == "devtool" && args.size() > 1) {
        args.erase(args.begin());
        name = args[0];
    }
    for (const ToolEntry& tool : kTools) {
        if (name != tool.name) continue;
        ToolCall call;
        call.name = tool.name;
        call.argv = args;
        // A secret never reaches the journal, not even for an injected failure.
        if (call.name == "ftpget") call.shown = devsim::FtpgetShown(args);
        if (devsim::TakeInjectedFailure(call)) {
            devsim::JournalCall(call, 1, true);
            return 1;
        }
        const int rc = tool.writes_flash ? RunInChild(tool, call) : tool.run(call);
        std::fflush(nullptr);
        devsim::JournalCall(call, rc, false);
        return rc;
    }
    std::fprintf(stderr, "devtool: no tool named %.*s\n", static_cast<int>(name.size()),
                 name.data());
    return 127;
}
