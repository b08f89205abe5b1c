// /dev of a device: the host's harmless nodes, the flash nodes (bind mounts
// of the state directory's images) and the NVRAM node.

#include <sys/mount.h>
#include <sys/stat.h>

#include "device_root.h"
#include "file_util.h"
#include "mount_ops.h"
#include "sys_error.h"

namespace devsim {

void PopulateDev(const RootContext& ctx) {
    const std::string dev = ctx.root + "/dev";
    for (const char* name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        Touch(dev + "/" + name);
        Bind(std::string("/dev/") + name, dev + "/" + name, false);
    }
    MakeDirs(dev + "/shm");
    MountFs("tmpfs", dev + "/shm", MS_NOSUID | MS_NODEV, "mode=1777");
    MakeDirs(dev + "/pts");
    if (mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=620") == 0) {
        MakeSymlink("pts/ptmx", dev + "/ptmx");
    }
    MakeSymlink("/proc/self/fd", dev + "/fd");
    MakeSymlink("/proc/self/fd/0", dev + "/stdin");
    MakeSymlink("/proc/self/fd/1", dev + "/stdout");
    MakeSymlink("/proc/self/fd/2", dev + "/stderr");
}

void PopulateDevNodes(const RootContext& ctx) {
    const std::string dev = ctx.root + "/dev";
    // The preloaded library knows these files by device and inode.
    for (const NodeGeom& g : ctx.nodes) {
        Touch(dev + "/" + g.node, 0660);
        BindState(ctx, "flash/" + g.node + ".img", dev + "/" + g.node);
    }
    Touch(dev + "/hal_nvram", 0660);
    BindState(ctx, "hal_nvram.node", dev + "/hal_nvram");
    Touch(dev + "/ubi0_0", 0660);
    BindState(ctx, "volumes/ubi0_0", dev + "/ubi0_0");
}

}  // namespace devsim
