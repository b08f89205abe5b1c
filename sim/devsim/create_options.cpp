#include "create_options.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "file_util.h"
#include "profiles.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

// "--name VALUE" or "--name=VALUE"; true when args[*i] is that option.
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               std::string* value) {
    const std::string& a = args[*i];
    if (a == name) {
        if (*i + 1 >= args.size()) ThrowMsg(name + " needs a value");
        *value = args[++*i];
        return true;
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        *value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

void NoNewline(const std::string& option, const std::string& value) {
    if (value.find('\n') != std::string::npos) ThrowMsg(option + ": the value holds a line end");
}

uint64_t ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        ThrowMsg(option + ": not a number: " + text);
    }
    return v;
}

// "NODE:B,B"
void ParseBad(const std::string& value, CreateOptions* opts) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) ThrowMsg("--bad: expected NODE:BLOCK[,BLOCK...]");
    auto& list = opts->bad[value.substr(0, colon)];
    size_t p = colon + 1;
    while (p <= value.size()) {
        size_t q = value.find(',', p);
        if (q == std::string::npos) q = value.size();
        list.push_back(ParseNumber("--bad", value.substr(p, q - p)));
        p = q + 1;
    }
}

std::pair<std::string, std::string> SplitAssignment(const std::string& option,
                                                    const std::string& value) {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) ThrowMsg(option + ": expected NAME=VALUE");
    NoNewline(option, value);
    return {value.substr(0, eq), value.substr(eq + 1)};
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) ThrowSys("cannot read the current directory");
    return std::string(cwd) + "/" + path;
}

}  // namespace

bool ParseCreateOption(const std::vector<std::string>& args, size_t* i, CreateOptions* opts) {
    const std::string& a = args[*i];
    std::string v;
    if (TakeValue(args, i, "--profile", &v)) {
        if (FindProfile(v) == nullptr)
            ThrowMsg("--profile: unknown profile " + v + " (nand, nor, emmc)");
        opts->profile = v;
    } else if (TakeValue(args, i, "--bad", &v)) {
        ParseBad(v, opts);
    } else if (TakeValue(args, i, "--cmdline", &v)) {
        NoNewline("--cmdline", v);
        opts->cmdline = v;
    } else if (TakeValue(args, i, "--rootfs", &v)) {
        if (v != "yaffs2" && v != "jffs2" && v != "squashfs" && v != "ubifs" && v != "ext4") {
            ThrowMsg("--rootfs: one of yaffs2, jffs2, squashfs, ubifs, ext4");
        }
        opts->rootfs = v;
    } else if (TakeValue(args, i, "--board-type", &v)) {
        NoNewline("--board-type", v);
        opts->board_type = v;
    } else if (TakeValue(args, i, "--uboot-rev", &v)) {
        NoNewline("--uboot-rev", v);
        opts->uboot_rev = v;
    } else if (TakeValue(args, i, "--version", &v)) {
        opts->version = v;
        opts->no_version = false;
    } else if (TakeValue(args, i, "--version-file", &v)) {
        const auto text = ReadFile(v);
        if (!text) ThrowSys("--version-file: cannot read " + v);
        opts->version = *text;
        opts->no_version = false;
    } else if (a == "--no-version-file") {
        opts->no_version = true;
    } else if (TakeValue(args, i, "--version-at", &v)) {
        if (v != "/program/.version" && v != "/.version") {
            ThrowMsg("--version-at: /program/.version or /.version");
        }
        opts->version_path = v;
    } else if (a == "--ubi-runtime") {
        opts->ubi_runtime = true;
    } else if (TakeValue(args, i, "--sleep-scale", &v)) {
        char* end = nullptr;
        const double scale = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !(scale >= 0))
            ThrowMsg("--sleep-scale: not a number >= 0: " + v);
        opts->sleep_scale = v;
    } else if (TakeValue(args, i, "--readback-flip", &v)) {
        const size_t colon = v.find(':');
        if (colon == std::string::npos || colon == 0)
            ThrowMsg("--readback-flip: expected NODE:OFFSET");
        (void)ParseNumber("--readback-flip", v.substr(colon + 1));  // only checked here
        opts->readback_flip = v;
    } else if (TakeValue(args, i, "--powercut-after", &v)) {
        (void)ParseNumber("--powercut-after", v);  // only checked here
        opts->powercut_after = v;
    } else if (TakeValue(args, i, "--nor-badblock", &v)) {
        if (v != "zero" && v != "eopnotsupp") ThrowMsg("--nor-badblock: zero or eopnotsupp");
        opts->nor_badblock = v;
    } else if (TakeValue(args, i, "--updater", &v)) {
        NoNewline("--updater", v);
        opts->updater = AbsolutePath(v);
    } else if (TakeValue(args, i, "--env", &v)) {
        const auto [key, value] = SplitAssignment("--env", v);
        opts->env[key] = value;
    } else if (TakeValue(args, i, "--nvram", &v)) {
        const auto [name, value] = SplitAssignment("--nvram", v);
        if (!IsPlainName(name)) ThrowMsg("--nvram: bad variable name " + name);
        opts->nvram[name] = value;
    } else {
        return false;
    }
    ++*i;
    return true;
}

const char* CreateOptionsHelp() {
    return "  --profile nand|nor|emmc     board (default nand)\n"
           "  --bad NODE:B[,B...]         bad erase blocks of a node (repeatable)\n"
           "  --rootfs FS                 kernel command line for yaffs2, jffs2, squashfs,\n"
           "                              ubifs or ext4\n"
           "  --cmdline TEXT              the whole kernel command line\n"
           "  --board-type TEXT           /proc/board_type\n"
           "  --uboot-rev TEXT            /proc/uboot_rev\n"
           "  --version TEXT              version file contents\n"
           "  --version-file FILE         version file contents from FILE\n"
           "  --no-version-file           no version file\n"
           "  --version-at PATH           /program/.version (default) or /.version\n"
           "  --ubi-runtime               /proc/mounts shows ubi1_0 on /var/runtime\n"
           "  --sleep-scale F             device sleeps last F times as long\n"
           "  --readback-flip NODE:OFF    one bit flips when that byte is read back\n"
           "  --powercut-after N          kill the writer after N bytes of flash writes\n"
           "  --nor-badblock zero|eopnotsupp  bad-block answer of NOR nodes\n"
           "  --updater PATH              updater that /bin/busybox runs applets from\n"
           "  --env KEY=VALUE             a /proc/env identity line (repeatable)\n"
           "  --nvram NAME=VALUE          an NVRAM variable (repeatable)\n";
}

std::string KernelCmdline(const std::string& rootfs) {
    if (rootfs == "ubifs")
        return "console=ttyAMA0,115200 ubi.mtd=5 root=ubi0:program rootfstype=ubifs mem=128M";
    if (rootfs == "ext4")
        return "console=ttyAMA0,115200 root=/dev/mmcblk0p8 rootfstype=ext4 rootwait mem=128M";
    return "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=" + rootfs + " mem=128M";
}

}  // namespace devsim
