// The device tools: one program, devtool, linked under each tool's name
// where the updater and its shell commands look for it.

#include <sys/stat.h>
#include <unistd.h>

#include "device_root.h"
#include "file_util.h"
#include "mount_ops.h"

namespace devsim {
namespace {

// Tools found through PATH are placed in /usr/bin and /usr/sbin, and replace
// a host program of that name in the other PATH directories.
constexpr const char* kPathTools[] = {"flash_tool", "loadtools", "mount", "pidof",
                                      "killall",    "pg_ctl",    "mt",    "reboot",
                                      "tftp",       "ftpget",    "sleep"};

struct FixedTool {
    const char* name;
    const char* path;
};

// Tools the updater runs by absolute path ("/bin/busybox" is /usr/bin on a
// merged /usr).
constexpr FixedTool kFixedTools[] = {
    {"nandwrite",       "/usr/sbin/nandwrite"      },
    {"nandwrite_mboot", "/usr/sbin/nandwrite_mboot"},
    {"ubiupdatevol",    "/usr/sbin/ubiupdatevol"   },
    {"busybox",         "/bin/busybox"             },
};

constexpr const char* kShadowedDirs[] = {"/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"};

// path inside the root being built.  The root is not entered yet, so a
// top-level symlink (/bin -> usr/bin) is followed by hand: an absolute one
// would otherwise lead to the host.
std::string InRoot(const std::string& root, const std::string& path) {
    const size_t end = path.find('/', 1);
    const std::string top = path.substr(0, end);
    const std::string rest = end == std::string::npos ? "" : path.substr(end);
    char link[4096];
    const ssize_t n = readlink((root + top).c_str(), link, sizeof link - 1);
    if (n <= 0) return root + path;
    const std::string target(link, static_cast<size_t>(n));
    return root + (target[0] == '/' ? target : "/" + target) + rest;
}

// True when every component of dir below root is a directory, not a link.
bool IsRealDir(const std::string& root, const std::string& dir) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        struct stat st {};
        if (lstat((root + dir.substr(0, pos)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

}  // namespace

void InstallTools(const RootContext& ctx) {
    const std::string devtool = ctx.sim_dir + "/devtool";
    if (access(devtool.c_str(), X_OK) == 0) {
        for (const FixedTool& t : kFixedTools) MakeSymlink(devtool, InRoot(ctx.root, t.path));
        for (const char* name : kPathTools) {
            MakeSymlink(devtool, ctx.root + "/usr/bin/" + name);
            MakeSymlink(devtool, ctx.root + "/usr/sbin/" + name);
            for (const char* dir : kShadowedDirs) {
                const std::string path = ctx.root + dir + "/" + name;
                if (IsRealDir(ctx.root, dir) && Exists(path)) MakeSymlink(devtool, path);
            }
        }
        if (ctx.conf.Get("profile") == "emmc") {
            MakeDirs(ctx.root + "/var/cmdtmp");
            MakeSymlink(devtool, ctx.root + "/var/cmdtmp/mmcwrite");
        }
    }
    const std::string preload = ctx.sim_dir + "/libdevsim_preload.so";
    if (access(preload.c_str(), R_OK) == 0)
        WriteFile(ctx.root + "/etc/ld.so.preload", preload + "\n");
}

}  // namespace devsim
