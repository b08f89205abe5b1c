#include "create_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "file_util.h"
#include "profiles.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

// CLI11 words it "OPTION: why" and ends the parse as a usage error.
[[noreturn]] void Bad(const std::string& option, const std::string& why) {
    throw CLI::ValidationError(option, why);
}

void NoNewline(const std::string& option, const std::string& value) {
    if (value.find('\n') != std::string::npos) Bad(option, "the value holds a line end");
}

uint64_t ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        Bad(option, "not a number: " + text);
    }
    return v;
}

// "NODE:B,B"
void ParseBad(const std::string& value, CreateOptions* opts) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) Bad("--bad", "expected NODE:BLOCK[,BLOCK...]");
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
    if (eq == std::string::npos || eq == 0) Bad(option, "expected NAME=VALUE");
    NoNewline(option, value);
    return {value.substr(0, eq), value.substr(eq + 1)};
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) ThrowSys("cannot read the current directory");
    return std::string(cwd) + "/" + path;
}

// An option taking one value, handed to take once the line is parsed.
CLI::Option* AddValue(CLI::App* cmd, const std::string& name, const std::string& help,
                      std::function<void(const std::string&)> take) {
    return cmd->add_option_function<std::string>(name, std::move(take), help);
}

// A repeatable option; take gets each value in the order given.
CLI::Option* AddRepeated(CLI::App* cmd, const std::string& name, const std::string& help,
                         std::function<void(const std::string&)> take) {
    return cmd
        ->add_option_function<std::vector<std::string>>(
            name,
            [take = std::move(take)](const std::vector<std::string>& values) {
                for (const std::string& v : values) take(v);
            },
            help)
        // One value per --name, so that a positional after it stays one; and
        // a value "[a,b]" stays one value.
        ->allow_extra_args(false);
}

// A text option that becomes one line of a kernel file.
CLI::Option* AddLine(CLI::App* cmd, const std::string& name, const std::string& help,
                     std::string* to) {
    return AddValue(cmd, name, help, [name, to](const std::string& v) {
        NoNewline(name, v);
        *to = v;
    });
}

}  // namespace

CLI::Option* AddSleepScale(CLI::App* cmd, std::function<void(const std::string&)> take,
                           const std::string& help) {
    return AddValue(cmd, "--sleep-scale", help, [take = std::move(take)](const std::string& v) {
        char* end = nullptr;
        const double scale = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !(scale >= 0))
            Bad("--sleep-scale", "not a number >= 0: " + v);
        take(v);
    });
}

void AddCreateOptions(CLI::App* cmd, CreateOptions* opts, bool with_sleep_scale) {
    cmd->option_defaults()->group("Create options");
    AddValue(cmd, "--profile", "the board: nand (default), nor or emmc",
             [opts](const std::string& v) {
                 if (FindProfile(v) == nullptr)
                     Bad("--profile", "unknown profile " + v + " (nand, nor, emmc)");
                 opts->profile = v;
             })
        ->type_name("NAME");
    AddRepeated(cmd, "--bad", "bad erase blocks of a node (repeatable)",
                [opts](const std::string& v) { ParseBad(v, opts); })
        ->type_name("NODE:B[,B...]");
    AddValue(
        cmd, "--rootfs",
        "the profile's kernel command line for yaffs2, jffs2, squashfs, ubifs or ext4",
        [opts](const std::string& v) {
            if (v != "yaffs2" && v != "jffs2" && v != "squashfs" && v != "ubifs" && v != "ext4")
                Bad("--rootfs", "one of yaffs2, jffs2, squashfs, ubifs, ext4");
            opts->rootfs = v;
        })
        ->type_name("FS");
    AddValue(cmd, "--cmdline", "the whole kernel command line", [opts](const std::string& v) {
        NoNewline("--cmdline", v);
        opts->cmdline = v;
    });
    AddLine(cmd, "--board-type", "/proc/board_type", &opts->board_type);
    AddLine(cmd, "--uboot-rev", "/proc/uboot_rev", &opts->uboot_rev);
    CLI::Option* version = AddValue(cmd, "--version", "the version file's contents",
                                    [opts](const std::string& v) { opts->version = v; });
    CLI::Option* version_file =
        AddValue(cmd, "--version-file", "the version file's contents from FILE",
                 [opts](const std::string& v) {
                     const auto text = ReadFile(v);
                     if (!text)
                         Bad("--version-file", "cannot read " + v + ": " + std::strerror(errno));
                     opts->version = *text;
                 })
            ->type_name("FILE");
    cmd->add_flag("--no-version-file", opts->no_version, "no version file")
        ->excludes(version)
        ->excludes(version_file);
    version->excludes(version_file);
    AddValue(cmd, "--version-at",
             "where the version file lies: /program/.version (default) or /.version",
             [opts](const std::string& v) {
                 if (v != "/program/.version" && v != "/.version")
                     Bad("--version-at", "/program/.version or /.version");
                 opts->version_path = v;
             })
        ->type_name("PATH");
    cmd->add_flag("--ubi-runtime", opts->ubi_runtime, "/proc/mounts shows ubi1_0 on /var/runtime");
    if (with_sleep_scale) {
        AddSleepScale(
            cmd, [opts](const std::string& v) { opts->sleep_scale = v; },
            "sleeps of device processes last F times as long (0.01: a hundred times faster)")
            ->type_name("F");
    }
    AddValue(cmd, "--readback-flip", "one bit of that byte flips whenever it is read",
             [opts](const std::string& v) {
                 const size_t colon = v.find(':');
                 if (colon == std::string::npos || colon == 0)
                     Bad("--readback-flip", "expected NODE:OFFSET");
                 (void)ParseNumber("--readback-flip", v.substr(colon + 1));  // only checked here
                 opts->readback_flip = v;
             })
        ->type_name("NODE:OFFSET");
    AddValue(cmd, "--powercut-after",
             "the process whose flash writes reach N bytes in all is killed",
             [opts](const std::string& v) {
                 (void)ParseNumber("--powercut-after", v);  // only checked here
                 opts->powercut_after = v;
             })
        ->type_name("N");
    AddValue(cmd, "--nor-badblock", "the answer of NOR nodes to MEMGETBADBLOCK: zero or eopnotsupp",
             [opts](const std::string& v) {
                 if (v != "zero" && v != "eopnotsupp") Bad("--nor-badblock", "zero or eopnotsupp");
                 opts->nor_badblock = v;
             })
        ->type_name("ANSWER");
    AddValue(cmd, "--updater", "the update executable that /bin/busybox runs its applets from",
             [opts](const std::string& v) {
                 NoNewline("--updater", v);
                 opts->updater = AbsolutePath(v);
             })
        ->type_name("PATH");
    AddRepeated(cmd, "--env",
                "a /proc/env identity line, added or replacing a default (repeatable)",
                [opts](const std::string& v) {
                    const auto [key, value] = SplitAssignment("--env", v);
                    opts->env[key] = value;
                })
        ->type_name("KEY=VALUE");
    AddRepeated(cmd, "--nvram", "an NVRAM variable (repeatable)", [opts](const std::string& v) {
        const auto [name, value] = SplitAssignment("--nvram", v);
        if (!IsPlainName(name)) Bad("--nvram", "bad variable name " + name);
        opts->nvram[name] = value;
    })->type_name("NAME=VALUE");
    cmd->option_defaults()->group("Options");
}

std::string KernelCmdline(const std::string& rootfs) {
    if (rootfs == "ubifs")
        return "console=ttyAMA0,115200 ubi.mtd=5 root=ubi0:program rootfstype=ubifs mem=128M";
    if (rootfs == "ext4")
        return "console=ttyAMA0,115200 root=/dev/mmcblk0p8 rootfstype=ext4 rootwait mem=128M";
    return "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=" + rootfs + " mem=128M";
}

}  // namespace devsim
