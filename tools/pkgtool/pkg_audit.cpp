/*
 * Compares what a package carries with what a simulated device's flash holds. AuditDevice lists
 * the nodes, infers the kind of flash, picks that board's layout and partition table, and settles
 * a state for each component that has a place there. For components that can be compared, Place
 * works out where the image should lie, and AuditOne streams the node from devsim into
 * CompareImage. Differences are results in the report, while a false return means the audit itself
 * could not be done. The customisation is audited last, into the same report.
 */
#include "pkg_audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "flash/flash_components.h"
#include "flash/flash_layout.h"
#include "pkg_roles.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace pkgtool {
namespace {

// The board each kind of simulated device is: its layout and partition
// table id.  NAND is the product's board; NOR the NOR board with slave
// partitions; eMMC the eMMC board.
struct Board {
    FlashKind kind;
    uint32_t id;
};

constexpr Board kBoards[] = {
    {FlashKind::kNand, 7 },
    {FlashKind::kNor,  3 },
    {FlashKind::kEmmc, 11},
};

constexpr size_t kChunk = 1 << 20;

// Reads and discards, because the node arrives on a pipe, which cannot seek. buf must hold kChunk
// bytes. Reaching the end early is no error: it sets *ended and returns true, and false is left
// for read failures.
bool SkipBytes(int fd, uint64_t n, unsigned char* buf, bool* ended) {
    while (n > 0) {
        const ssize_t got =
            upd::ReadFully(fd, buf, static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
        if (got < 0) return false;
        if (got == 0) {
            *ended = true;
            return true;
        }
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

// An mmcblk node anywhere decides for eMMC; otherwise the write size of mtd0 decides, and without
// an mtd0 the answer is NAND.
FlashKind KindOf(const std::vector<DeviceNode>& nodes) {
    for (const DeviceNode& n : nodes) {
        if (n.node.rfind("mmcblk", 0) == 0) return FlashKind::kEmmc;
    }
    // NOR is written a byte at a time; NAND a page at a time.
    for (const DeviceNode& n : nodes) {
        if (n.node == "mtd0") return n.writesize == 1 ? FlashKind::kNor : FlashKind::kNand;
    }
    return FlashKind::kNand;
}

// The result points into nodes, so it holds only while that vector lives unchanged.
const DeviceNode* FindNode(const std::vector<DeviceNode>& nodes, std::string_view name) {
    for (const DeviceNode& n : nodes) {
        if (n.node == name) return &n;
    }
    return nullptr;
}

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Where the writer puts the image on this kind of flash: NAND tools write
// from the partition's start past its bad blocks; the NOR and eMMC tools
// write at the entry's flash offset, a chip offset.
void Place(FlashKind kind, const UPDATE_PART_INFO_S& row, const Entry& e, const DeviceNode& node,
           ComponentAudit* c, Placement* p) {
    p->erasesize = node.erasesize;
    if (kind == FlashKind::kNand) {
        // start stays 0 here; for the other kinds bad stays empty, so CompareImage skips no
        // blocks.
        p->bad = node.bad;
        return;
    }
    const uint64_t begin = row.ullOffset, end = row.ullOffset + row.ullSize;
    // The sum is taken in 64 bits so that it cannot wrap round to a small value and pass. An image
    // that ends exactly at end is inside.
    if (e.flashOffset < begin || uint64_t{e.flashOffset} + e.length > end) {
        c->state = AuditState::kOutside;
        c->detail = "flash offset " + Hex(e.flashOffset) + " and length " + Hex(e.length) +
                    " do not lie inside the partition " + Hex(begin) + "+" + Hex(row.ullSize);
        return;
    }
    // Turns a chip offset into one within the node: with the partition at 0x40000 and a flash
    // offset of 0x50000, the comparison starts at 0x10000.
    p->start = e.flashOffset - begin;
}

void AuditOne(const std::string& package, const std::string& devsim, const std::string& state,
              const Entry& e, const Placement& p, ComponentAudit* c) {
    NodeDump dump;
    std::string error;
    if (!dump.Start(devsim, state, c->node, &error)) {
        c->state = AuditState::kUnusable;
        c->detail = error;
        return;
    }
    upd::UniqueFd pkg(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    const auto result =
        pkg ? CompareImage(pkg.get(), e.offset, e.length, dump.fd(), p) : std::nullopt;
    if (!result) {
        c->state = AuditState::kUnusable;
        // errno still tells of the failed open or read here; Finish closes and waits, which may
        // change it.
        c->detail = std::string("cannot read: ") + std::strerror(errno);
        (void)dump.Finish(true, &error);  // the read failure is the reason given
        return;
    }
    c->skipped = result->skipped;
    c->difference = result->difference;
    // A match, or a difference with a byte found, needed nothing more from devsim, so its
    // complaint about the closed pipe does not count. A difference without a found byte means the
    // node ended early, and then devsim's exit status matters.
    const bool complete = !c->difference || c->difference->found;
    if (!dump.Finish(complete, &error)) {
        c->state = AuditState::kUnusable;
        c->detail = error;
        // The dump was cut short by devsim's failure, so the difference says nothing about the
        // flash.
        c->difference.reset();
        return;
    }
    c->state = c->difference ? AuditState::kDiffers : AuditState::kMatch;
}

}  // namespace

// Absent and not-written components do not spoil a match, but a customisation that is carried and
// not applied does.
bool AuditReport::match() const {
    if (custom.carried && !custom.applied()) return false;
    return std::none_of(components.begin(), components.end(), [](const ComponentAudit& c) {
        return c.state != AuditState::kMatch && c.state != AuditState::kAbsent &&
               c.state != AuditState::kNotWritten;
    });
}

// Walks image and node in step: done counts image bytes and pos node bytes, and they drift apart
// by one erase size for each bad block skipped. Stops at the first difference; nullopt means a
// read failed, with the reason in errno.
std::optional<CompareResult> CompareImage(int pkgFd, uint64_t pkgOffset, uint32_t length,
                                          int nodeFd, const Placement& placement) {
    if (::lseek(pkgFd, static_cast<off_t>(pkgOffset), SEEK_SET) < 0) return std::nullopt;
    std::vector<unsigned char> want(kChunk), have(kChunk);
    CompareResult r;
    bool ended = false;
    if (!SkipBytes(nodeFd, placement.start, have.data(), &ended)) return std::nullopt;
    uint64_t pos = placement.start;
    // An unknown erase size of 0 becomes 1, which keeps the divisions below defined.
    const uint64_t erase = placement.erasesize == 0 ? 1 : placement.erasesize;
    for (uint64_t done = 0; done < length;) {
        const uint64_t block = pos / erase;
        // Looked at only on a block boundary, which is enough because no read below crosses one.
        // With 0x20000-byte blocks and block 1 bad, image byte 0x20000 is compared with node byte
        // 0x40000.
        if (!ended && pos % erase == 0 &&
            std::find(placement.bad.begin(), placement.bad.end(), block) != placement.bad.end()) {
            r.skipped.push_back(block);
            if (!SkipBytes(nodeFd, erase, have.data(), &ended)) return std::nullopt;
            pos += erase;
            continue;
        }
        // The least of the buffer, the rest of the image and the rest of this erase block.
        const auto n = static_cast<size_t>(
            std::min<uint64_t>({kChunk, length - done, (block + 1) * erase - pos}));
        const ssize_t wanted = upd::ReadFully(pkgFd, want.data(), n);
        if (wanted < 0) return std::nullopt;
        if (static_cast<size_t>(wanted) < n) {
            errno = EIO;  // the package shrank since it was inspected
            return std::nullopt;
        }
        // Once the node has ended got is 0, so the next image byte is reported as a difference
        // with nothing found.
        const ssize_t got = ended ? 0 : upd::ReadFully(nodeFd, have.data(), n);
        if (got < 0) return std::nullopt;
        // Compares only the got bytes that arrived. If 60 of 100 came and all agree, same is 60:
        // less than n, so a difference, but not less than got, so found stays empty.
        const auto same = static_cast<size_t>(
            std::mismatch(want.begin(), want.begin() + got, have.begin()).first - want.begin());
        if (same < n) {
            Difference d{done + same, pos + same, want[same], std::nullopt};
            if (same < static_cast<size_t>(got)) d.found = have[same];
            r.difference = d;
            return r;
        }
        done += n;
        pos += n;
    }
    return r;
}

bool AuditDevice(const std::string& package, const PackageInfo& info, const std::string& devsim,
                 const std::string& state, AuditReport* report, std::string* error) {
    *report = AuditReport{};
    const auto nodes = ListNodes(devsim, state, error);
    if (!nodes) return false;
    report->flash = KindOf(*nodes);
    const UPDATE_FLASH_LAYOUT_S* layout = nullptr;
    const UPDATE_PART_INFO_S* rows = nullptr;
    for (const Board& b : kBoards) {
        if (b.kind != report->flash) continue;
        layout = UPDATE_GetFlashLayout(b.id);
        rows = UPDATE_GetPartTable(b.id);
    }
    if (layout == nullptr || rows == nullptr) {
        *error = "the board's flash layout is not built in";
        return false;
    }
    // The components the installation writes, in its order; those the
    // board's layout gives no place are not audited.
    for (const UPDATE_COMPONENT_S& comp : UPDATE_COMPONENTS) {
        // The two slots may differ: the entry slot gives the image's position in the package, the
        // device slot the node it is written to.
        const UPDATE_IMAGE_LOC_S& entry = layout->astImage[comp.entrySlot];
        const UPDATE_IMAGE_LOC_S& device = layout->astImage[comp.deviceSlot];
        if (entry.pszDevice == nullptr || device.pszDevice == nullptr) continue;
        ComponentAudit c;
        c.name = SlotRole(comp.entrySlot);
        c.position = entry.ulFileIndex;
        // Layout names begin with "/dev/" and devsim's do not: "/dev/mtd4" must become "mtd4" for
        // FindNode.
        c.node = std::string_view(device.pszDevice).substr(std::strlen("/dev/"));
        // A position past the package's last entry gives null, which counts as absent just like an
        // entry of length 0.
        const Entry* e = c.position < info.entries.size() ? &info.entries[c.position] : nullptr;
        const DeviceNode* node = FindNode(*nodes, c.node);
        if (e != nullptr) c.length = e->length;
        // The order matters: this test comes first so that the branches below may use e, and the
        // configuration is set aside before its entry's problems or node are looked at.
        if (e == nullptr || e->length == 0) {
            c.state = AuditState::kAbsent;
        } else if (comp.usBit == UPDATE_TYPE_CONFIG) {
            c.state = AuditState::kNotWritten;
        } else if (!e->problem.empty()) {
            c.state = AuditState::kUnusable;
            c.detail = e->problem;
        } else if (node == nullptr) {
            c.state = AuditState::kUnusable;
            c.detail = "the device has no node " + c.node;
        } else {
            Placement p;
            Place(report->flash, rows[UPDATE_ComponentPartRow(comp)], *e, *node, &c, &p);
            c.offset = p.start;
            // Place has already set the state and detail of an image outside its partition, so no
            // dump is started for it.
            if (c.state != AuditState::kOutside) AuditOne(package, devsim, state, *e, p, &c);
        }
        report->components.push_back(std::move(c));
    }
    return AuditCustomisation(package, info, devsim, state, &report->custom, error);
}

}  // namespace pkgtool
