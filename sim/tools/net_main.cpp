// devnet: the device's network clients tftp and ftpget, called under their
// names (or as "devnet NAME ARGS...") and journalled as devtool's tools are.

#include "tool_main.h"
#include "tools.h"

namespace {

using devsim::ToolEntry;

constexpr ToolEntry kTools[] = {
    {"tftp",   devsim::ToolTftp,   false, nullptr            },
    {"ftpget", devsim::ToolFtpget, false, devsim::FtpgetShown},
};

}  // namespace

int main(int argc, char* argv[]) {
    return devsim::ToolMain(argc, argv, "devnet", kTools);
}
