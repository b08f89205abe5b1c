// /proc of a device: a tmpfs with the device's kernel files, and the
// namespace's real procfs at /proc/.kernel, linked in for everything else
// (/proc/self, /proc/meminfo, /proc/sys/kernel, ...).  Process directories
// are not linked: the device's pidof and killall read /proc/.kernel.

#include <dirent.h>

#include <cctype>
#include <set>

#include "device_root.h"
#include "file_util.h"
#include "kernel_files.h"
#include "mount_ops.h"
#include "sys_error.h"

namespace devsim {
namespace {

bool IsNumber(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// Links every entry of real_dir that the device does not provide itself.
void LinkEntries(const std::string& real_dir, const std::string& link_prefix,
                 const std::string& into, const std::set<std::string>& own) {
    DIR* dir = opendir(real_dir.c_str());
    if (dir == nullptr) ThrowSys("cannot list " + real_dir);
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
    (void)closedir(dir);  // only read
    for (const std::string& name : names) {
        if (name == "." || name == ".." || IsNumber(name) || own.count(name) != 0) continue;
        MakeSymlink(link_prefix + name, into + "/" + name);
    }
}

}  // namespace

void PopulateProc(const RootContext& ctx) {
    const std::string proc = ctx.root + "/proc";
    WriteFile(proc + "/board_type", ctx.conf.Get("board_type") + "\n", 0444);
    WriteFile(proc + "/uboot_rev", ctx.conf.Get("uboot_rev") + "\n", 0444);
    WriteFile(proc + "/cmdline", ctx.conf.Get("cmdline") + "\n", 0444);
    WriteFile(proc + "/mounts", ProcMountsText(ctx.conf), 0444);
    WriteFile(proc + "/mtd", ProcMtdText(ctx.nodes), 0444);
    WriteFile(proc + "/env", ctx.State().Read("proc_env").value_or(""), 0444);
    MakeDirs(proc + "/rmc");
    WriteFile(proc + "/rmc/test", "", 0644);
    MakeDirs(proc + "/sys/vm");
    WriteFile(proc + "/sys/vm/drop_caches", "", 0644);

    LinkEntries(proc + "/.kernel", ".kernel/", proc,
                {"board_type", "uboot_rev", "cmdline", "mounts", "mtd", "env", "rmc", "sys"});
    LinkEntries(proc + "/.kernel/sys", "../.kernel/sys/", proc + "/sys", {"vm"});
    LinkEntries(proc + "/.kernel/sys/vm", "../../.kernel/sys/vm/", proc + "/sys/vm",
                {"drop_caches"});
}

}  // namespace devsim
