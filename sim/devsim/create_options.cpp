/*
 * Defines the command-line options that describe a new device and turns their text into
 * CreateOptions. Plain values are bound straight to a field; those that must be split, read from a
 * file, made absolute or told apart from "not given" go through a callback that writes to the same
 * struct. CLI11 runs an option's checks before its callback, and a callback that refuses a value
 * calls Bad, so both kinds of refusal end the parse alike. Comparing bad blocks with the profile's
 * nodes is left to CreateDevice.
 */
#include "create_options.h"

#include <unistd.h>

#include <algorithm>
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

std::string NotOneLine(const std::string& value) {
    return value.find('\n') == std::string::npos ? "" : "the value holds a line end";
}

// Base 0 takes 10, 0x10 (16) and 010 (8), and refuses 08 because octal stops at the 8. Overflow
// shows only in errno, which is why it is cleared first. A leading minus needs its own test, as
// strtoull would accept -1 and wrap it to the largest value.
std::string NotNumber(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    (void)std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-')
        return "not a number: " + text;
    return "";
}

CLI::Validator OneOf(std::vector<std::string> words, std::string why) {
    return Check([words = std::move(words), why = std::move(why)](const std::string& v) {
        return std::find(words.begin(), words.end(), v) == words.end() ? why : "";
    });
}

// "NODE:B,B"
void ParseBad(const std::string& value, CreateOptions* opts) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) Bad("--bad", "expected NODE:BLOCK[,BLOCK...]");
    // A second --bad for the same node appends to its list. Only the form is checked here, not
    // whether the node or block exists.
    auto& list = opts->bad[value.substr(0, colon)];
    size_t p = colon + 1;
    // The test is <= so that an empty last number is still seen: "mtd0:3," comes back with p = 7,
    // its size, and the empty text is refused. "mtd0:3,7" reads 3, then 7, and stops at p = 9.
    while (p <= value.size()) {
        size_t q = value.find(',', p);
        if (q == std::string::npos) q = value.size();
        const std::string block = value.substr(p, q - p);
        if (const std::string why = NotNumber(block); !why.empty()) Bad("--bad", why);
        list.push_back(std::strtoull(block.c_str(), nullptr, 0));
        p = q + 1;
    }
}

// Splits at the first '=', so A=b=c gives A and b=c, and A= gives an empty value. A line end is
// refused because CreateDevice writes --env pairs one to a line, where it would start another
// entry.
std::pair<std::string, std::string> SplitAssignment(const std::string& option,
                                                    const std::string& value) {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) Bad(option, "expected NAME=VALUE");
    if (const std::string why = NotOneLine(value); !why.empty()) Bad(option, why);
    return {value.substr(0, eq), value.substr(eq + 1)};
}

// Resolves against the directory at parse time, so the stored path does not depend on where a
// later process runs. An empty path stays empty; the text is joined as it is, without removing
// ".." or checking that the file exists.
std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) ThrowSys("cannot read the current directory");
    return std::string(cwd) + "/" + path;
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

}  // namespace

CLI::Validator Check(std::function<std::string(const std::string&)> why) {
    return {[why = std::move(why)](std::string& v) { return why(v); }, ""};
}

CLI::Option* AddSleepScale(CLI::App* cmd, std::function<void(const std::string&)> take,
                           const std::string& help) {
    return cmd->add_option_function<std::string>("--sleep-scale", std::move(take), help)
        ->type_name("F")
        ->check(Check([](const std::string& v) -> std::string {
            char* end = nullptr;
            const double scale = std::strtod(v.c_str(), &end);
            // Written as !(scale >= 0) to refuse NaN too, which scale < 0 would let through. Empty
            // text needs its own test because strtod stops at its end without an error.
            if (v.empty() || *end != '\0' || !(scale >= 0)) return "not a number >= 0: " + v;
            return "";
        }));
}

void AddCreateOptions(CLI::App* cmd, CreateOptions* opts, bool with_sleep_scale) {
    const CLI::Validator one_line = Check(NotOneLine);
    cmd->option_defaults()->group("Create options");
    cmd->add_option("--profile", opts->profile, "the board: nand (default), nor or emmc")
        ->type_name("NAME")
        ->check(Check([](const std::string& v) {
            return FindProfile(v) != nullptr ? "" : "unknown profile " + v + " (nand, nor, emmc)";
        }));
    AddRepeated(cmd, "--bad", "bad erase blocks of a node (repeatable)",
                [opts](const std::string& v) { ParseBad(v, opts); })
        ->type_name("NODE:B[,B...]");
    // Set through a callback so that the field stays nullopt unless given; CreateDevice then uses
    // the profile's own type. If --cmdline is given as well, it wins.
    cmd->add_option_function<std::string>(
           "--rootfs", [opts](const std::string& v) { opts->rootfs = v; },
           "the profile's kernel command line for yaffs2, jffs2, squashfs, ubifs or ext4")
        ->type_name("FS")
        ->check(OneOf({"yaffs2", "jffs2", "squashfs", "ubifs", "ext4"},
                      "one of yaffs2, jffs2, squashfs, ubifs, ext4"));
    cmd->add_option_function<std::string>(
           "--cmdline", [opts](const std::string& v) { opts->cmdline = v; },
           "the whole kernel command line")
        ->check(one_line);
    cmd->add_option("--board-type", opts->board_type, "/proc/board_type")->check(one_line);
    cmd->add_option("--uboot-rev", opts->uboot_rev, "/proc/uboot_rev")->check(one_line);
    CLI::Option* version = cmd->add_option_function<std::string>(
        "--version", [opts](const std::string& v) { opts->version = v; },
        "the version file's contents");
    CLI::Option* version_file =
        cmd->add_option_function<std::string>(
               "--version-file",
               [opts](const std::string& v) {
                   const auto text = ReadFile(v);
                   if (!text)
                       Bad("--version-file", "cannot read " + v + ": " + std::strerror(errno));
                   opts->version = *text;
               },
               "the version file's contents from FILE")
            ->type_name("FILE");
    cmd->add_flag("--no-version-file", opts->no_version, "no version file")
        ->excludes(version)
        ->excludes(version_file);
    // excludes works both ways in CLI11, so with the two above each pair of the three is barred.
    // --version and --version-file write the same field.
    version->excludes(version_file);
    cmd->add_option("--version-at", opts->version_path,
                    "where the version file lies: /program/.version (default) or /.version")
        ->type_name("PATH")
        ->check(OneOf({"/program/.version", "/.version"}, "/program/.version or /.version"));
    cmd->add_flag("--ubi-runtime", opts->ubi_runtime, "/proc/mounts shows ubi1_0 on /var/runtime");
    // Without it sleep_scale stays at "1" here, and CreateDevice writes whatever the field holds
    // to the configuration.
    if (with_sleep_scale) {
        AddSleepScale(
            cmd, [opts](const std::string& v) { opts->sleep_scale = v; },
            "sleeps of device processes last F times as long (0.01: a hundred times faster)");
    }
    cmd->add_option("--readback-flip", opts->readback_flip,
                    "one bit of that byte flips whenever it is read")
        ->type_name("NODE:OFFSET")
        ->check(Check([](const std::string& v) {
            const size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0)
                return std::string("expected NODE:OFFSET");
            return NotNumber(v.substr(colon + 1));
        }));
    // Stored as typed: 4096, 0x1000 and 010000 all pass and mean the same, so whatever reads the
    // setting must parse it with base 0 too. The same holds for --powercut-op and the offset of
    // --readback-flip.
    cmd->add_option("--powercut-after", opts->powercut_after,
                    "the process whose flash writes reach N bytes in all is killed")
        ->type_name("N")
        ->check(Check(NotNumber));
    cmd->add_option("--powercut-op", opts->powercut_op,
                    "the process that starts the device's N-th flash erase or write is killed "
                    "before it changes anything")
        ->type_name("N")
        ->check(Check(NotNumber));
    cmd->add_option("--sync-required", opts->sync_required,
                    "writes to these nodes through a descriptor without O_SYNC are violations")
        ->type_name("NODE[,NODE...]")
        ->check(Check([](const std::string& v) -> std::string {
            if (!v.empty() && v.size() < 256 &&
                v.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789,") == std::string::npos)
                return "";
            return "expected node names separated by commas";
        }));
    cmd->add_option("--nor-badblock", opts->nor_badblock,
                    "the answer of NOR nodes to MEMGETBADBLOCK: zero or eopnotsupp")
        ->type_name("ANSWER")
        ->check(OneOf({"zero", "eopnotsupp"}, "zero or eopnotsupp"));
    cmd->add_option_function<std::string>(
           "--updater", [opts](const std::string& v) { opts->updater = AbsolutePath(v); },
           "the update executable that /bin/busybox runs its applets from")
        ->type_name("PATH")
        ->check(one_line);
    AddRepeated(cmd, "--env",
                "a /proc/env identity line, added or replacing a default (repeatable)",
                [opts](const std::string& v) {
                    const auto [key, value] = SplitAssignment("--env", v);
                    opts->env[key] = value;
                })
        ->type_name("KEY=VALUE");
    AddRepeated(cmd, "--nvram", "an NVRAM variable (repeatable)", [opts](const std::string& v) {
        const auto [name, value] = SplitAssignment("--nvram", v);
        // The name becomes a file name under nvram/ in the state directory, hence a check that
        // --env keys do not get.
        if (!IsPlainName(name)) Bad("--nvram", "bad variable name " + name);
        opts->nvram[name] = value;
    })->type_name("NAME=VALUE");
    AddRepeated(cmd, "--trust",
                "a public key (PEM) the device's updater trusts for signed packages (repeatable)",
                [opts](const std::string& v) {
                    const auto text = ReadFile(v);
                    if (!text) Bad("--trust", "cannot read " + v + ": " + std::strerror(errno));
                    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is
                    // the name. keys/a and b/a.pem both end up as a.pem, and the later one
                    // replaces the earlier.
                    std::string name = v.substr(v.rfind('/') + 1);
                    if (!name.ends_with(".pem")) name += ".pem";
                    if (!IsPlainName(name) || name[0] == '.') Bad("--trust", "bad file name " + v);
                    opts->trust[name] = *text;
                })
        ->type_name("PUB.pem");
    // Options the caller adds to cmd after this call would otherwise be listed under the create
    // group.
    cmd->option_defaults()->group("Options");
}

// ubifs attaches MTD device 5 and mounts its volume called program, ext4 mounts an eMMC partition,
// and the rest mount mtdblock5 with the given name as rootfstype. The name is not checked here.
std::string KernelCmdline(const std::string& rootfs) {
    if (rootfs == "ubifs")
        return "console=ttyAMA0,115200 ubi.mtd=5 root=ubi0:program rootfstype=ubifs mem=128M";
    if (rootfs == "ext4")
        return "console=ttyAMA0,115200 root=/dev/mmcblk0p8 rootfstype=ext4 rootwait mem=128M";
    return "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=" + rootfs + " mem=128M";
}

}  // namespace devsim
