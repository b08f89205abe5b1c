// devsim: simulated recorders for rehearsing firmware updates.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "create_options.h"
#include "sys_error.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: devsim COMMAND ...\n"
                 "  create STATE [create options]          make a device\n"
                 "  run STATE [run options] -- CMD...      boot it once and run CMD as root\n"
                 "  exec [create options] [run options] [--keep] -- CMD...\n"
                 "                                         the same in a throw-away device\n"
                 "  shell STATE [run options]              an interactive shell in the device\n"
                 "  parts STATE                            list the flash nodes\n"
                 "  dump STATE NODE [OUT]                  the flash contents of a node\n"
                 "  journal|events|violations STATE        the device's records\n"
                 "  nvram STATE get NAME | set NAME VALUE  NVRAM variables\n"
                 "  fail STATE TOOL N|always|clear         make a device tool fail\n"
                 "  serve STATE [--dir SUB] FILE...        files for the device's tftp and ftpget\n"
                 "run options:\n"
                 "  --sleep-scale F   this boot's sleep scale\n"
                 "  --bind DIR        show a host directory at the same path (repeatable)\n"
                 "create options:\n%s",
                 devsim::CreateOptionsHelp());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string cmd = argv[1];
    const devsim::Args args(argv + 2, argv + argc);
    try {
        if (cmd == "create") return devsim::CmdCreate(args);
        if (cmd == "run") return devsim::CmdRun(args);
        if (cmd == "exec") return devsim::CmdExec(args);
        if (cmd == "shell") return devsim::CmdShell(args);
        if (cmd == "parts") return devsim::CmdParts(args);
        if (cmd == "dump") return devsim::CmdDump(args);
        if (cmd == "journal" || cmd == "events" || cmd == "violations")
            return devsim::CmdLog(cmd, args);
        if (cmd == "nvram") return devsim::CmdNvram(args);
        if (cmd == "fail") return devsim::CmdFail(args);
        if (cmd == "serve") return devsim::CmdServe(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 125;
    }
    std::fprintf(stderr, "devsim: unknown command %s\n", cmd.c_str());
    Usage(stderr);
    return 2;
}
