/*
 * Finds the called name in a table of tools, runs that tool and journals the result. An injected
 * failure is decided before the run, so the tool then does nothing. Tools that write flash run in
 * a forked child, which leaves the parent to journal the call even when a signal ends the child.
 */
#include "tool_main.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace devsim {
namespace {

int RunInChild(const ToolEntry& tool, ToolCall& call) {
    // Output still buffered at the fork would be printed by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return FailSys(call, "cannot start");
    if (pid == 0) {
        const int rc = tool.run(call);
        // _exit does not flush stdio, so the tool's output would be lost without this.
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return FailSys(call, "cannot wait");
    }
    // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int ToolMain(int argc, char* argv[], const char* program, std::span<const ToolEntry> tools) {
    std::vector<std::string> args(argv, argv + argc);
    std::string_view name = args[0];
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == program && args.size() > 1) {
        args.erase(args.begin());
        name = args[0];
    }
    for (const ToolEntry& tool : tools) {
        if (name != tool.name) continue;
        ToolCall call;
        call.name = tool.name;
        call.argv = args;
        // A secret never reaches the journal, not even for an injected failure.
        if (tool.shown != nullptr) call.shown = tool.shown(args);
        if (TakeInjectedFailure(call)) {
            JournalCall(call, 1, true);
            return 1;
        }
        const int rc = tool.writes_flash ? RunInChild(tool, call) : tool.run(call);
        std::fflush(nullptr);
        JournalCall(call, rc, false);
        return rc;
    }
    std::fprintf(stderr, "%s: no tool named %.*s\n", program, static_cast<int>(name.size()),
                 name.data());
    return 127;
}

}  // namespace devsim
