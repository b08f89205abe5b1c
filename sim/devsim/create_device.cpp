/*
 * Builds a new device's state directory from a profile and the parsed create options. The profile
 * and bad-block checks run before mkdir, so a refusal there leaves nothing on disk. Subdirectories
 * come next, then an image and a geometry file for each profile row, then the configuration, and
 * last the identity, version, NVRAM and log files. Bad blocks pass through chip-wide numbers on
 * the way, so nodes that overlap on the chip agree about them.
 */
#include "create_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "file_util.h"
#include "platform/unique_fd.h"
#include "profiles.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

constexpr const char* kDefaultEnv[][2] = {
    {"DEVICE_SERIAL_NUMBER", "SIM0000000000000001"},
    {"MAC_ADDRESS",          "02:00:00:00:00:01"  },
    {"BOARD_SERIAL_NUMBER",  "SIMB000000000000001"},
};

// The subdirectories every device has.
constexpr const char* kDirs[] = {"flash", "nvram", "fail", "server", "kept", "runtime", "volumes"};

// A directory that cannot be opened counts as not empty, so the caller refuses it instead of
// writing into it.
bool IsEmptyDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") empty = false;
    }
    (void)closedir(d);  // only read
    return empty;
}

// An erased node: a hole of the node's size (erased flash is stored as 0).
void CreateImage(const std::string& path, uint64_t size) {
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) ThrowSys("cannot create " + path);
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) ThrowSys("cannot size " + path);
}

// Block numbers count from the start of the node, not of the chip. A node of 0x100000 bytes with
// 0x20000-byte erase blocks has 8, so 7 passes and 8 is refused.
void CheckBadBlocks(const Profile& profile, const CreateOptions& opts) {
    for (const auto& [node, blocks] : opts.bad) {
        const PartitionRow* row = nullptr;
        for (const PartitionRow& r : profile.rows) {
            if (node == r.node) row = &r;
        }
        if (row == nullptr)
            ThrowMsg("--bad: the " + std::string(profile.name) + " profile has no node " + node);
        const uint64_t count = row->size / profile.erasesize;
        for (const uint64_t b : blocks) {
            if (b >= count) {
                ThrowMsg("--bad: " + node + " has " + std::to_string(count) + " blocks, no block " +
                         std::to_string(b));
            }
        }
    }
}

}  // namespace

const char* DefaultVersionText() {
    return "PUB:B1015P01\n"
           "NEW:B1015P01\n"
           "INN:SIMNVR7N128B1015P01\n"
           "BUILD:2024-05-06 12:00:00\n";
}

void CreateDevice(const std::string& dir, const CreateOptions& opts) {
    const Profile* profile = FindProfile(opts.profile);
    if (profile == nullptr) ThrowMsg("unknown profile " + opts.profile);
    CheckBadBlocks(*profile, opts);
    // An existing directory is accepted if empty. When opendir fails in IsEmptyDir, its error
    // replaces EEXIST in errno, and the ThrowSys branch below is taken.
    if (mkdir(dir.c_str(), 0755) != 0 && (errno != EEXIST || !IsEmptyDir(dir))) {
        if (errno == EEXIST) ThrowMsg(dir + " exists and is not empty");
        ThrowSys("cannot create " + dir);
    }
    const StateDir state(dir);
    for (const char* sub : kDirs) MakeDirs(state.Path(sub));

    // Bad blocks belong to the chip: a block listed for one node is bad in
    // every node that shows it.
    std::set<uint64_t> chip_bad;
    for (const PartitionRow& row : profile->rows) {
        const auto bad = opts.bad.find(row.node);
        if (bad == opts.bad.end()) continue;
        // With 0x20000-byte blocks, block 3 of a node at offset 0x40000 is chip block 2 + 3 = 5.
        // The set drops a block listed through two nodes.
        for (const uint64_t b : bad->second) chip_bad.insert(row.offset / profile->erasesize + b);
    }
    for (const PartitionRow& row : profile->rows) {
        NodeGeom g;
        g.node = row.node;
        g.kind = profile->kind;
        g.type = profile->mtd_type;
        g.size = row.size;
        g.erasesize = profile->erasesize;
        g.writesize = profile->writesize;
        g.oobsize = profile->oobsize;
        g.name = row.name;
        // erasesize divides here even when no bad block was given, so a profile must not have it
        // as 0.
        const uint64_t first = row.offset / profile->erasesize;
        for (const uint64_t b : chip_bad) {
            // Back to node numbers: a node at 0x40000 with 4 blocks covers chip blocks 2 to 5 and
            // gets chip block 5 as its block 3.
            if (b >= first && b < first + row.size / profile->erasesize) g.bad.push_back(b - first);
        }
        // Without a chip node each row has its own full-size image. With one, only that node's
        // image has the flash's size, and the other rows point into it by offset.
        const bool window = profile->chip != nullptr && std::string(row.node) != profile->chip;
        if (window) {
            g.image = profile->chip;
            g.offset = row.offset;
        }
        // A window's own image is only the identity of its /dev node.
        CreateImage(state.Image(row.node), window ? 0 : row.size);
        WriteFile(state.Geom(row.node), FormatGeom(g));
    }

    DeviceConf conf;
    conf.Set("profile", profile->name);
    conf.Set("updater", opts.updater);
    conf.Set("sleep_scale", opts.sleep_scale);
    conf.Set("nor_badblock", opts.nor_badblock);
    conf.Set("readback_flip", opts.readback_flip);
    conf.Set("powercut_after", opts.powercut_after);
    conf.Set("powercut_op", opts.powercut_op);
    conf.Set("sync_required", opts.sync_required);
    conf.Set("board_type", opts.board_type);
    conf.Set("uboot_rev", opts.uboot_rev);
    conf.Set("cmdline",
             opts.cmdline ? *opts.cmdline : KernelCmdline(opts.rootfs.value_or(profile->rootfs)));
    conf.Set("ubi_runtime", opts.ubi_runtime ? "1" : "0");
    conf.Set("version_path", opts.version_path);
    std::string keys;
    for (const auto& [name, pem] : opts.trust) {
        keys += (keys.empty() ? "" : ",") + name;
        state.MakeDirs("trusted-keys");
        state.Write("trusted-keys/" + name, pem);
    }
    conf.Set("trusted_keys", keys);
    state.WriteConf(conf);

    std::string env_text;
    for (const auto& [key, value] : kDefaultEnv) {
        // A default gives way to an --env line of the same key, so each key appears once.
        if (opts.env.count(key) == 0) env_text += std::string(key) + "=" + value + "\n";
    }
    for (const auto& [key, value] : opts.env) env_text += key + "=" + value + "\n";
    WriteFile(state.Path("proc_env"), env_text);

    if (!opts.no_version)
        WriteFile(state.Path("version"), opts.version.value_or(DefaultVersionText()));
    for (const auto& [name, value] : opts.nvram) WriteFile(state.Path("nvram/" + name), value);

    // PopulateDevNodes binds this file and volumes/ubi0_0 onto device nodes, so both must exist,
    // though empty.
    WriteFile(state.Path("hal_nvram.node"), "");
    WriteFile(state.Path("vclock"), std::string(8, '\0'));
    WriteFile(state.Path("volumes/ubi0_0"), "");
    for (const char* log : {"journal", "events", "violations"}) WriteFile(state.Path(log), "");
}

}  // namespace devsim
