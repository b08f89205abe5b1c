// Process 1 of the real-kernel tier's virtual machine, linked statically:
// mounts proc, sysfs and devtmpfs, loads the MTD modules from /modules with
// the NAND simulator's geometry, asks the probe's questions of /dev/mtd0,
// runs the updater's flash applets on it and powers the machine off.  Everything it says goes to
// the console.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mtd_probe.h"
#include "platform/unique_fd.h"

namespace {

struct Module {
    const char* file;
    const char* params;
};

// nandsim with these id bytes is a 128 MiB chip of 128 KiB blocks and
// 2 KiB pages; block 1 is bad.
constexpr Module kModules[] = {
    {"/modules/mtd.ko",      ""                                        },
    {"/modules/bch.ko",      ""                                        },
    {"/modules/nandcore.ko", ""                                        },
    {"/modules/nand.ko",     ""                                        },
    {"/modules/nandsim.ko",  "id_bytes=0x20,0xf1,0x80,0x95 badblocks=1"},
};

void Say(const char* what, const char* detail = "") {
    std::printf("kernel-tier: %s%s\n", what, detail);
    std::fflush(stdout);
}

bool Mount(const char* type, const char* where) {
    (void)mkdir(where, 0755);  // present in the archive already
    if (mount(type, where, type, 0, nullptr) == 0) return true;
    std::printf("kernel-tier: cannot mount %s: %s\n", where, std::strerror(errno));
    return false;
}

bool LoadModules() {
    for (const Module& m : kModules) {
        upd::UniqueFd fd(open(m.file, O_RDONLY | O_CLOEXEC));
        if (!fd || syscall(SYS_finit_module, fd.get(), m.params, 0) != 0) {
            std::printf("kernel-tier: cannot load %s: %s\n", m.file, std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    if (Mount("proc", "/proc") && Mount("sysfs", "/sys") && Mount("devtmpfs", "/dev") &&
        LoadModules()) {
        // Registering the chip creates its node before the load returns.
        Say("modules loaded");
        kernel_tier::ProbeMtd("/dev/mtd0");
        kernel_tier::RunApplets("/update", "/image", "/image_across_bad", "/dev/mtd0");
        Say("done");
    }
    sync();
    (void)reboot(RB_POWER_OFF);
    return 0;
}
