// flash_tool and loadtools keep a copy of what they were given in the state
// directory; mount, pg_ctl and mt are only recorded; sync flushes as the
// device's own does, so that a flush the updater asks for shows in the journal.
#include <unistd.h>

#include "file_util.h"
#include "state_dir.h"
#include "tools.h"

namespace devsim {
namespace {

std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Keep(const ToolCall& call, const std::string& file, const std::string& as) {
    const std::string dir = StateFile("kept/" + call.name);
    try {
        MakeDirs(dir);
    } catch (const std::exception& e) {
        return Fail(call, e.what());
    }
    if (!CopyFile(file, dir + "/" + as)) return FailSys(call, "cannot store " + file);
    return 0;
}

}  // namespace

// flash_tool w FILE: a logo or resource archive stored as kept/flash_tool/<name>.
int ToolFlashTool(ToolCall& call) {
    if (call.argv.size() != 3 || call.argv[1] != "w") return Fail(call, "usage: flash_tool w FILE");
    const std::string name = Basename(call.argv[2]);
    if (!IsPlainName(name)) return Fail(call, "bad file name " + call.argv[2]);
    return Keep(call, call.argv[2], name);
}

// loadtools FILE ManuInfo|CfgInfo: the information loaded, as kept/loadtools/<kind>.
int ToolLoadtools(ToolCall& call) {
    if (call.argv.size() != 3 || (call.argv[2] != "ManuInfo" && call.argv[2] != "CfgInfo")) {
        return Fail(call, "usage: loadtools FILE ManuInfo|CfgInfo");
    }
    return Keep(call, call.argv[1], call.argv[2]);
}

int ToolRecordOnly(ToolCall& /*call*/) {
    return 0;
}

int ToolSync(ToolCall& /*call*/) {
    ::sync();
    return 0;
}

}  // namespace devsim
