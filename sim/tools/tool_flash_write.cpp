// nandwrite, nandwrite_mboot, ubiupdatevol and mmcwrite: the tools that put
// a region of a file onto flash.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "file_util.h"
#include "flash_node.h"
#include "platform/unique_fd.h"
#include "profiles.h"
#include "tools.h"

namespace devsim {
namespace {

constexpr const char* kBootNode = "/dev/mtd1";
constexpr size_t kBufferBytes = 64 * 1024;  // at least: an erase block on NAND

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

// The region of a file that a tool puts on flash, read a piece at a time:
// a tool holds one erase block of a component, never the whole of it, so
// that many devices fit on one machine.
class RegionInput {
  public:
    RegionInput() = default;
    RegionInput(const RegionInput&) = delete;
    RegionInput& operator=(const RegionInput&) = delete;
    ~RegionInput() {
        if (map_ != MAP_FAILED) (void)munmap(map_, map_len_);  // only a read-only view
    }

    // Opens the region and checks that the file holds all of it, so that a
    // file too short fails before anything reaches flash.  False after the
    // tool's message.
    [[nodiscard]] bool Open(const ToolCall& call, const Region& r) {
        call_ = &call;
        file_ = r.file;
        offset_ = r.offset;
        if (r.file.empty()) {
            (void)Fail(call, "no input file (-m FILE)");
            return false;
        }
        fd_ = upd::UniqueFd(open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (r.length) {
            length_ = *r.length;
        } else {
            const off_t end = fd_ ? lseek(fd_.get(), 0, SEEK_END) : -1;
            if (end < 0 || static_cast<uint64_t>(end) < r.offset) {
                (void)FailSys(call, "cannot read " + r.file);
                return false;
            }
            length_ = static_cast<uint64_t>(end) - r.offset;
        }
        if (!fd_) return ReadFailed();
        if (length_ == 0) return true;
        // Its last byte: a region beyond the end of the file is refused whole.
        if (length_ - 1 > UINT64_MAX - offset_) {
            errno = ERANGE;
            return ReadFailed();
        }
        char last = 0;
        return PreadAll(&last, 1, offset_ + length_ - 1) || ReadFailed();
    }

    [[nodiscard]] uint64_t length() const { return length_; }

    // The next n bytes of the region into buf.  False after the tool's message.
    [[nodiscard]] bool Read(char* buf, size_t n) {
        if (!PreadAll(buf, n, offset_ + done_)) return ReadFailed();
        done_ += n;
        return true;
    }

    // The whole region, for a tool that must write it in one call: a view of
    // the file's own pages where the file can be mapped (no copy of it is
    // held), else read into *copy.  nullopt after the tool's message.
    [[nodiscard]] std::optional<std::string_view> Whole(std::string* copy) {
        if (length_ == 0) return std::string_view();
        const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t base = offset_ / page * page;
        map_len_ = static_cast<size_t>(offset_ - base + length_);
        map_ = mmap(nullptr, map_len_, PROT_READ, MAP_PRIVATE, fd_.get(), static_cast<off_t>(base));
        if (map_ != MAP_FAILED)
            return std::string_view(static_cast<const char*>(map_) + (offset_ - base), length_);
        // Not a file that maps (a node, a pipe): the bytes themselves.
        copy->resize(length_);
        if (!Read(copy->data(), copy->size())) return std::nullopt;
        return std::string_view(*copy);
    }

  private:
    bool PreadAll(char* buf, size_t n, uint64_t at) const {
        for (size_t got = 0; got < n;) {
            const ssize_t r = pread(fd_.get(), buf + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) {
                errno = ERANGE;
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }

    bool ReadFailed() const {
        (void)FailSys(*call_, "cannot read " + std::to_string(length_) + " bytes at " +
                                  std::to_string(offset_) + " of " + file_);
        return false;
    }

    const ToolCall* call_ = nullptr;
    upd::UniqueFd fd_;
    std::string file_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t done_ = 0;
    void* map_ = MAP_FAILED;
    size_t map_len_ = 0;
};

// Puts the region on the node from its start, an erase block at a time,
// skipping bad blocks as NAND tools do; with pad the last page is filled up
// with 0xFF.  The writes are those of the whole region split at the blocks,
// whatever the size of the buffer.  0, or 1 after the tool's message.
int WriteSkippingBad(const ToolCall& call, const FlashNode& node, const std::string& device,
                     RegionInput& in, bool pad) {
    const uint32_t block = node.erasesize();
    uint64_t total = in.length();
    if (pad && total % node.writesize() != 0) total += node.writesize() - total % node.writesize();
    std::vector<char> buf(std::max<size_t>(block, kBufferBytes / block * block));
    uint64_t at = 0;  // the next block of the node
    for (uint64_t done = 0; done < total;) {
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - done));
        const size_t data = static_cast<size_t>(
            std::min<uint64_t>(fill, in.length() - std::min(done, in.length())));
        if (!in.Read(buf.data(), data)) return 1;
        std::fill(buf.begin() + static_cast<ptrdiff_t>(data),
                  buf.begin() + static_cast<ptrdiff_t>(fill), '\xff');
        for (size_t piece = 0; piece < fill; piece += block, at += block) {
            while (at < node.size() && node.IsBad(at)) at += block;
            if (at >= node.size()) {
                errno = ENOSPC;
                return FailSys(call, "cannot write " + device);
            }
            const std::string_view bytes(buf.data() + piece, std::min<size_t>(block, fill - piece));
            if (!node.Write(at, bytes)) return FailSys(call, "cannot write " + device);
        }
        done += fill;
    }
    return 0;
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
    RegionInput in;
    if (!in.Open(call, region)) return 1;
    FlashNode node;
    if (!node.Open(device)) return FailSys(call, "cannot open " + device);
    return WriteSkippingBad(call, node, device, in, pad);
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
    RegionInput in;
    if (!in.Open(call, region)) return 1;
    FlashNode node;
    if (!node.Open(kBootNode)) return FailSys(call, std::string("cannot open ") + kBootNode);
    for (uint64_t block = 0; block < node.size(); block += node.erasesize()) {
        if (!node.IsBad(block) && !node.Erase(block, node.erasesize())) {
            return FailSys(call, "cannot erase block at " + std::to_string(block));
        }
    }
    return WriteSkippingBad(call, node, kBootNode, in, true);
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
    RegionInput in;
    if (!in.Open(call, region)) return 1;
    upd::UniqueFd fd(open(positional[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return FailSys(call, "cannot open " + positional[0]);
    std::vector<char> buf(kBufferBytes);
    for (uint64_t done = 0; done < in.length();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), in.length() - done));
        if (!in.Read(buf.data(), n)) return 1;
        if (!WriteAll(fd.get(), std::string_view(buf.data(), n)))
            return FailSys(call, "cannot write " + positional[0]);
        done += n;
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
    RegionInput in;
    if (!in.Open(call, region)) return 1;
    // One write call, as the device's tool makes: each call is one flash
    // operation, which the power cut counts.
    std::string copy;
    const auto data = in.Whole(&copy);
    if (!data) return 1;
    const std::string device = std::string("/dev/") + row->node;
    FlashNode node;
    if (!node.Open(device)) return FailSys(call, "cannot open " + device);
    if (!node.Write(at, *data)) return FailSys(call, "cannot write " + device);
    return 0;
}

}  // namespace devsim
