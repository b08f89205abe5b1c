// nandwrite, nandwrite_mboot, ubiupdatevol and mmcwrite: the tools that put
// a region of a file onto flash.

#include <fcntl.h>
#include <unistd.h>

#include "flash_node.h"
#include "platform/unique_fd.h"
#include "profiles.h"
#include "tools.h"

namespace devsim {
namespace {

constexpr const char* kBootNode = "/dev/mtd1";

struct Region {
    std::string file;
    uint64_t offset = 0;
    std::optional<uint64_t> length;  // the rest of the file when absent
};

// "-g OFFSET -l LENGTH -m FILE" in any order; false for anything else.
bool ParseRegionOption(const std::vector<std::string>& argv, size_t* i, Region* r) {
    const std::string& a = argv[*i];
    if ((a != "-g" && a != "-l" && a != "-m") || *i + 1 >= argv.size()) return false;
    const std::string& v = argv[++*i];
    if (a == "-m") {
        r->file = v;
    } else {
        const auto n = ParseNumber(v);
        if (!n) return false;
        (a == "-g" ? r->offset : r->length.emplace()) = *n;
    }
    ++*i;
    return true;
}

std::optional<std::string> LoadRegion(const ToolCall& call, const Region& r) {
    if (r.file.empty()) {
        (void)Fail(call, "no input file (-m FILE)");
        return std::nullopt;
    }
    uint64_t length = 0;
    if (r.length) {
        length = *r.length;
    } else {
        upd::UniqueFd fd(open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
        const off_t end = fd ? lseek(fd.get(), 0, SEEK_END) : -1;
        if (end < 0 || static_cast<uint64_t>(end) < r.offset) {
            (void)FailSys(call, "cannot read " + r.file);
            return std::nullopt;
        }
        length = static_cast<uint64_t>(end) - r.offset;
    }
    auto data = ReadRegion(r.file, r.offset, length);
    if (!data) {
        (void)FailSys(call, "cannot read " + std::to_string(length) + " bytes at " +
                                std::to_string(r.offset) + " of " + r.file);
    }
    return data;
}

void PadToPage(std::string* data, uint32_t writesize) {
    const size_t rest = data->size() % writesize;
    if (rest != 0) data->append(writesize - rest, '\xff');
}

}  // namespace

// nandwrite -p|-o DEVICE -g OFFSET -l LENGTH -m FILE: "-p" pads the last
// page with 0xFF, "-o" writes the bytes as they are (the simulated flash has
// no OOB area, so they must fill whole pages).  Bad blocks are skipped.
int ToolNandwrite(ToolCall& call) {
    std::string device;
    bool pad = false;
    Region region;
    for (size_t i = 1; i < call.argv.size();) {
        const std::string& a = call.argv[i];
        if ((a == "-p" || a == "-o") && i + 1 < call.argv.size()) {
            pad = a == "-p";
            device = call.argv[i + 1];
            i += 2;
        } else if (!ParseRegionOption(call.argv, &i, &region)) {
            return Fail(call, "usage: nandwrite -p|-o DEVICE -g OFFSET -l LENGTH -m FILE");
        }
    }
    if (device.empty()) return Fail(call, "no device (-p DEVICE or -o DEVICE)");
    auto data = LoadRegion(call, region);
    if (!data) return 1;
    FlashNode node;
    if (!node.Open(device)) return FailSys(call, "cannot open " + device);
    if (pad) PadToPage(&*data, node.writesize());
    if (!node.WriteSkippingBad(*data)) return FailSys(call, "cannot write " + device);
    return 0;
}

// nandwrite_mboot -g OFFSET -l LENGTH -m FILE: the boot loader into
// /dev/mtd1, which it erases first (bad blocks excepted).
int ToolNandwriteMboot(ToolCall& call) {
    Region region;
    for (size_t i = 1; i < call.argv.size();) {
        if (!ParseRegionOption(call.argv, &i, &region)) {
            return Fail(call, "usage: nandwrite_mboot -g OFFSET -l LENGTH -m FILE");
        }
    }
    auto data = LoadRegion(call, region);
    if (!data) return 1;
    FlashNode node;
    if (!node.Open(kBootNode)) return FailSys(call, std::string("cannot open ") + kBootNode);
    for (uint64_t block = 0; block < node.size(); block += node.erasesize()) {
        if (!node.IsBad(block) && !node.Erase(block, node.erasesize())) {
            return FailSys(call, "cannot erase block at " + std::to_string(block));
        }
    }
    PadToPage(&*data, node.writesize());
    if (!node.WriteSkippingBad(*data))
        return FailSys(call, std::string("cannot write ") + kBootNode);
    return 0;
}

// ubiupdatevol VOLUME [--skip OFFSET] [-s LENGTH] FILE: replaces the volume's
// contents (/dev/ubi0_0 is the state directory's volumes/ubi0_0).
int ToolUbiupdatevol(ToolCall& call) {
    std::vector<std::string> positional;
    Region region;
    for (size_t i = 1; i < call.argv.size(); ++i) {
        const std::string& a = call.argv[i];
        if ((a == "--skip" || a == "-s" || a == "--size") && i + 1 < call.argv.size()) {
            const auto n = ParseNumber(call.argv[++i]);
            if (!n) return Fail(call, "not a number: " + call.argv[i]);
            (a == "--skip" ? region.offset : region.length.emplace()) = *n;
        } else if (!a.empty() && a[0] == '-') {
            return Fail(call, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return Fail(call, "usage: ubiupdatevol VOLUME [--skip N] [-s N] FILE");
    region.file = positional[1];
    const auto data = LoadRegion(call, region);
    if (!data) return 1;
    upd::UniqueFd fd(open(positional[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return FailSys(call, "cannot open " + positional[0]);
    if (write(fd.get(), data->data(), data->size()) != static_cast<ssize_t>(data->size())) {
        return FailSys(call, "cannot write " + positional[0]);
    }
    return 0;
}

// mmcwrite FILE [ext4] FILEOFFSET LENGTH FLASHOFFSET PARTSIZE: the region of
// FILE onto the eMMC partition that holds FLASHOFFSET (a chip offset).  The
// "ext4" word names the image kind; the bytes are written the same way.
int ToolMmcwrite(ToolCall& call) {
    std::vector<std::string> args(call.argv.begin() + 1, call.argv.end());
    if (args.size() == 6 && args[1] == "ext4") args.erase(args.begin() + 1);
    if (args.size() != 5)
        return Fail(call, "usage: mmcwrite FILE [ext4] FILEOFF LEN FLASHOFF PARTSIZE");
    uint64_t n[4] = {};
    for (size_t k = 0; k < 4; ++k) {
        const auto v = ParseNumber(args[k + 1]);
        if (!v) return Fail(call, "not a number: " + args[k + 1]);
        n[k] = *v;
    }
    const auto [file_off, length, flash_off, part_size] = n;
    const PartitionRow* row = EmmcRowAt(flash_off);
    if (row == nullptr) return Fail(call, "no partition at flash offset " + args[3]);
    const uint64_t at = flash_off - row->offset;
    if (length > part_size || at + length > row->size) {
        return Fail(call, "the image does not fit into " + std::string(row->node));
    }
    Region region{args[0], file_off, length};
    const auto data = LoadRegion(call, region);
    if (!data) return 1;
    const std::string device = std::string("/dev/") + row->node;
    FlashNode node;
    if (!node.Open(device)) return FailSys(call, "cannot open " + device);
    if (!node.Write(at, *data)) return FailSys(call, "cannot write " + device);
    return 0;
}

}  // namespace devsim
