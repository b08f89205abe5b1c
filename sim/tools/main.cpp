// devtool: the device tools of a simulated recorder in one program, called
// under each tool's name (or as "devtool NAME ARGS...").  The network
// clients are devnet's: libcurl's libraries would slow every start of this
// one, which the updater runs dozens of times.

#include "tool_main.h"
#include "tools.h"

namespace {

using devsim::ToolEntry;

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
    {"sleep",           devsim::ToolSleep,          false},
    {"sync",            devsim::ToolSync,           false},
};

}  // namespace

int main(int argc, char* argv[]) {
    return devsim::ToolMain(argc, argv, "devtool", kTools);
}
