#pragma once
// The built-in boards a device can be created as.

#include <cstdint>
#include <span>
#include <string_view>

namespace devsim {

struct PartitionRow {
    const char* node;
    const char* name;
    uint64_t offset;  // on the chip
    uint64_t size;
};

struct Profile {
    const char* name;
    const char* kind;   // geometry kind of every node: "mtd" or "block"
    unsigned mtd_type;  // 3 NOR, 4 NAND; 0 for block nodes
    uint32_t erasesize;
    uint32_t writesize;
    uint32_t oobsize;
    std::span<const PartitionRow> rows;
    // The row of the whole chip, onto whose flash the other rows are
    // windows; nullptr when every node has flash of its own.
    const char* chip;
    const char* rootfs;  // the root file system type of the kernel command line
};

// nullptr for an unknown name.
[[nodiscard]] const Profile* FindProfile(std::string_view name);
// The eMMC partition holding chip offset, or nullptr.
[[nodiscard]] const PartitionRow* EmmcRowAt(uint64_t chip_offset);

}  // namespace devsim
