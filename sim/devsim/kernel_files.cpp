/*
 * Composes the texts of /proc/mtd and /proc/mounts from a device's nodes and configuration,
 * without touching any file. ProcMountsText gets the root type from the kernel command line
 * through RootFsType, and that type also helps to choose the line for /var/runtime.
 */
#include "kernel_files.h"

#include <cinttypes>
#include <cstdio>

namespace devsim {

std::string ProcMtdText(const std::vector<NodeGeom>& nodes) {
    std::string text = "dev:    size   erasesize  name\n";
    for (const NodeGeom& g : nodes) {
        if (g.kind != "mtd") continue;
        char line[160];
        // Sizes are hex without a prefix: node mtd0 of 0x40000 bytes with 0x20000 erase blocks,
        // named boot, gives: mtd0: 00040000 00020000 "boot".
        std::snprintf(line, sizeof line, "%s: %08" PRIx64 " %08x \"%s\"\n", g.node.c_str(), g.size,
                      g.erasesize, g.name.c_str());
        text += line;
    }
    return text;
}

std::string RootFsType(const std::string& cmdline) {
    const std::string key = "rootfstype=";
    size_t at = 0;
    while ((at = cmdline.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a word, so "xrootfstype=a" is passed over. The first
        // match wins, even with an empty value.
        if (at == 0 || cmdline[at - 1] == ' ') {
            const size_t begin = at + key.size();
            const size_t end = cmdline.find(' ', begin);
            return cmdline.substr(begin,
                                  end == std::string::npos ? std::string::npos : end - begin);
        }
        at += key.size();
    }
    return "";
}

std::string ProcMountsText(const DeviceConf& conf) {
    const std::string cmdline = conf.Get("cmdline");
    std::string rootfs = RootFsType(cmdline);
    const bool emmc = conf.Get("profile") == "emmc";
    std::string text = "rootfs / rootfs rw 0 0\n";
    text +=
        "/dev/root / " + (rootfs.empty() ? std::string("rootfs") : rootfs) + " ro,relatime 0 0\n";
    text += "proc /proc proc rw,relatime 0 0\n";
    text += "sysfs /sys sysfs rw,relatime 0 0\n";
    text += "tmpfs /tmp tmpfs rw,relatime 0 0\n";
    text += "tmpfs /var tmpfs rw,relatime 0 0\n";
    // ubi_runtime is tested first and so overrides the emmc profile.
    if (conf.Get("ubi_runtime") == "1") {
        text += "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n";
    } else if (emmc) {
        text += "/dev/mmcblk0p6 /var/runtime ext4 rw,relatime 0 0\n";
    } else {
        // A squashfs or UBI root keeps its configuration on JFFS2.
        const std::string cfgfs = rootfs == "yaffs2" ? "yaffs2" : "jffs2";
        text += "/dev/mtdblock3 /var/runtime " + cfgfs + " rw,relatime 0 0\n";
    }
    return text;
}

}  // namespace devsim
