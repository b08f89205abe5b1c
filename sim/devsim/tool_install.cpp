// The device tools: two programs, devtool and devnet (the network clients),
// linked under each tool's name where the updater and its shell commands
// look for them.  The links are put straight into the upper layers of the
// overlays before they are mounted, which costs far less than creating them
// through the overlay.

#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "device_root.h"
#include "file_util.h"
#include "mount_ops.h"

namespace devsim {
namespace {

// Tools found through PATH are placed in /usr/bin and /usr/sbin, and replace
// a host program of that name in the other PATH directories.
constexpr const char* kPathTools[] = {"flash_tool", "loadtools", "mount",  "pidof", "killall",
                                      "pg_ctl",     "mt",        "reboot", "sleep", "sync"};
constexpr const char* kNetTools[] = {"tftp", "ftpget"};

// Tools the updater runs by absolute path.
constexpr const char* kFixedTools[] = {"/usr/sbin/nandwrite", "/usr/sbin/nandwrite_mboot",
                                       "/usr/sbin/ubiupdatevol", "/bin/busybox"};

constexpr const char* kShadowedDirs[] = {"/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"};

// A device path with the host's top-level symlink followed (/bin/busybox ->
// /usr/bin/busybox on a merged /usr).
std::string Resolve(const std::string& path) {
    const size_t end = path.find('/', 1);
    const std::string top = path.substr(0, end);
    char link[4096];
    const ssize_t n = readlink(top.c_str(), link, sizeof link - 1);
    if (n <= 0) return path;
    std::string target(link, static_cast<size_t>(n));
    while (!target.empty() && target[0] == '/') target.erase(0, 1);
    return "/" + target + (end == std::string::npos ? "" : path.substr(end));
}

std::vector<std::string> PathToolPaths(std::span<const char* const> names) {
    std::vector<std::string> paths;
    for (const char* name : names) {
        paths.push_back(std::string("/usr/bin/") + name);
        paths.push_back(std::string("/usr/sbin/") + name);
        for (const char* dir : kShadowedDirs) {
            struct stat st {};
            const std::string path = std::string(dir) + "/" + name;
            if (lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && lstat(path.c_str(), &st) == 0) {
                paths.push_back(path);
            }
        }
    }
    return paths;
}

// Links the program under each of the paths that lie in the overlay of the
// top-level directory name.
void LinkTools(const std::string& program, const std::vector<std::string>& paths,
               const std::string& name, const std::string& upper) {
    if (access(program.c_str(), X_OK) != 0) return;
    const std::string prefix = "/" + name + "/";
    for (const std::string& path : paths) {
        const std::string resolved = Resolve(path);
        if (resolved.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string at = upper + "/" + resolved.substr(prefix.size());
        MakeDirs(at.substr(0, at.rfind('/')));
        MakeSymlink(program, at);
    }
}

}  // namespace

void PrepareUpper(const RootContext& ctx, const std::string& name, const std::string& upper) {
    std::vector<std::string> tools(std::begin(kFixedTools), std::end(kFixedTools));
    for (std::string& path : PathToolPaths(kPathTools)) tools.push_back(std::move(path));
    LinkTools(ctx.sim_dir + "/devtool", tools, name, upper);
    LinkTools(ctx.sim_dir + "/devnet", PathToolPaths(kNetTools), name, upper);
    const std::string preload = ctx.sim_dir + "/libdevsim_preload.so";
    if (name == "etc" && access(preload.c_str(), R_OK) == 0) {
        WriteFile(upper + "/ld.so.preload", preload + "\n");
    }
}

void InstallVarTools(const RootContext& ctx) {
    const std::string devtool = ctx.sim_dir + "/devtool";
    if (ctx.conf.Get("profile") == "emmc" && access(devtool.c_str(), X_OK) == 0) {
        MakeDirs(ctx.root + "/var/cmdtmp");
        MakeSymlink(devtool, ctx.root + "/var/cmdtmp/mmcwrite");
    }
}

}  // namespace devsim
