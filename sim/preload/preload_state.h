#pragma once
// The simulated device as the preloaded library sees it: the state directory,
// the device.conf knobs and the table of flash and NVRAM nodes.  The knobs
// are filled by the library's constructor, the nodes once when a program
// first asks about one; all read-only afterwards, except for the shared
// counters, which live in MAP_SHARED mappings.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#define DEVSIM_EXPORT __attribute__((visibility("default")))

namespace devsim {

enum class NodeKind : uint8_t { kMtd, kBlock, kNvram };

inline constexpr int kMaxNodes = 40;
inline constexpr int kMaxBadBlocks = 64;
inline constexpr size_t kPathMax = 4096;

struct Node {
    char name[32];  // "mtd5", "mmcblk0p3", "hal_nvram"
    NodeKind kind;
    unsigned number;  // N of mtdN, p of mmcblk0pP
    dev_t dev;
    ino_t ino;
    uint32_t type;  // MTD_NANDFLASH, MTD_NORFLASH, ...
    uint64_t size;
    uint32_t erasesize;
    uint32_t writesize;
    uint32_t oobsize;
    uint64_t bad[kMaxBadBlocks];  // block numbers
    int bad_count;
    // The node's bytes lie in the image of node `image` (empty: its own)
    // from byte `offset` on: a partition is a window onto its chip.
    char image[32];
    uint64_t offset;
    bool usable;  // its geometry is read: a node to answer for
};

enum class NorBadBlock : uint8_t { kZero, kEopnotsupp };

struct State {
    bool active;
    char dir[kPathMax];
    dev_t state_dev;        // the file systems of the state directory and of its
    dev_t flash_dev;        // flash/: a file elsewhere is no node
    Node nodes[kMaxNodes];  // read at the first question about a node
    int node_count;
    double sleep_scale;
    NorBadBlock nor_badblock;
    bool flip_set;
    char flip_node[32];
    uint64_t flip_offset;  // in flip_node as configured
    char flip_image[32];   // the same byte in the image that holds it
    uint64_t flip_image_offset;
    bool powercut_set;
    uint64_t powercut_after;
    bool powercut_op_set;
    uint64_t powercut_op;     // 1 = the first erase or write of the device
    char sync_required[256];  // nodes, separated by commas, to be written O_SYNC
    uint64_t* vclock;         // mapped when sleeps are scaled
    uint64_t* written;        // mapped at the first flash write
    uint64_t* ops;            // mapped at the first flash erase or write
};

// Zero-initialised, so that it needs no constructor.
extern State g_state;

// The node whose image has this device and inode, or nullptr.  The first
// call about a file of the state directory reads which files are nodes, the
// first that finds one their geometry.  Keeps errno.
[[nodiscard]] const Node* NodeForId(dev_t dev, ino_t ino);

// True for NAND MTD nodes (SLC 4 or MLC 8): page-aligned writes, bad blocks.
[[nodiscard]] inline bool IsNand(const Node& n) {
    return n.kind == NodeKind::kMtd && (n.type == 4 || n.type == 8);
}

// True when the knob sync_required names the node.
[[nodiscard]] bool SyncRequired(const Node& n);

// "<state>/<rel>" into out; false when it does not fit.
[[nodiscard]] bool StatePath(char* out, size_t size, const char* rel);

// "<state>/flash/<node>.img": what /dev/<node> is bound to.
[[nodiscard]] bool ImagePath(char* out, size_t size, const Node& n);

// The image holding the node's bytes, from n.offset on.
[[nodiscard]] const char* DataImageName(const Node& n);
[[nodiscard]] bool DataImagePath(char* out, size_t size, const Node& n);

}  // namespace devsim
