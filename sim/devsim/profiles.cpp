#include "profiles.h"

#include <iterator>

namespace devsim {
namespace {

// The simulator's own statement of the partition tables, written from the
// board's description and not shared with the updater's tables on purpose:
// it plays the device, so it must not share the updater's mistakes (and a
// test can compare the two).
//
// Partition table 7 of the NAND board with slave partitions (layout 7, the
// product's): row N is /dev/mtdN, row 0 the whole chip.
constexpr PartitionRow kTable7[] = {
    {"mtd0",  "chip",          0x0,       0x8000000},
    {"mtd1",  "uboot",         0x0,       0xc0000  },
    {"mtd2",  "env",           0xc0000,   0x80000  },
    {"mtd3",  "config",        0x2c0000,  0xa00000 },
    {"mtd4",  "kernel",        0xcc0000,  0x800000 },
    {"mtd5",  "program",       0x14c0000, 0x55e0000},
    {"mtd6",  "ActiveX",       0x6ac0000, 0x800000 },
    {"mtd7",  "backenv",       0x72c0000, 0x80000  },
    {"mtd8",  "custom",        0x7340000, 0x100000 },
    {"mtd9",  "uboot_slave",   0x7440000, 0x80000  },
    {"mtd10", "kernel_slave",  0x74c0000, 0x300000 },
    {"mtd11", "program_slave", 0x77c0000, 0x840000 },
};

// Partition table 3 of the NOR board with slave partitions (layout 3), a
// 32 MiB chip; row N is /dev/mtdN, row 0 the whole chip, which the NOR
// writer addresses with chip offsets.
constexpr PartitionRow kTable3[] = {
    {"mtd0",  "chip",          0x0,       0x2000000},
    {"mtd1",  "uboot",         0x0,       0x60000  },
    {"mtd2",  "env",           0x60000,   0x10000  },
    {"mtd3",  "config",        0xa0000,   0x1d0000 },
    {"mtd4",  "kernel",        0x270000,  0x300000 },
    {"mtd5",  "program",       0x570000,  0xf50000 },
    {"mtd6",  "ActiveX",       0x14e0000, 0x200000 },
    {"mtd7",  "backenv",       0x14c0000, 0x10000  },
    {"mtd8",  "custom",        0x14d0000, 0x10000  },
    {"mtd9",  "uboot_slave",   0x16e0000, 0x20000  },
    {"mtd10", "kernel_slave",  0x1700000, 0x300000 },
    {"mtd11", "program_slave", 0x1a00000, 0x600000 },
};

// The eMMC board: the block nodes of layout 11 with the rows of partition
// table 11; p2, p10 and p11 hold the rows that no layout slot names.
constexpr PartitionRow kEmmc[] = {
    {"mmcblk0p1",  "uboot",           0x0,       0xc0000  },
    {"mmcblk0p2",  "env",             0xc0000,   0x80000  },
    {"mmcblk0p3",  "bootlogo_zh.gz",  0x140000,  0x80000  },
    {"mmcblk0p4",  "bootlogo_en.gz",  0x1c0000,  0x80000  },
    {"mmcblk0p5",  "bootlogo_non.gz", 0x240000,  0x80000  },
    {"mmcblk0p6",  "config",          0x2c0000,  0xa00000 },
    {"mmcblk0p7",  "kernel",          0xcc0000,  0x800000 },
    {"mmcblk0p8",  "program",         0x14c0000, 0xd5e0000},
    {"mmcblk0p9",  "ActiveX",         0xeac0000, 0x800000 },
    {"mmcblk0p10", "backenv",         0xf2c0000, 0x80000  },
    {"mmcblk0p11", "custom",          0xf340000, 0x100000 },
    {"mmcblk0p12", "erasecnt",        0xeaa0000, 0x20000  },
};

constexpr Profile kProfiles[] = {
  // name    kind     type erasesize writesize oobsize rows     chip     rootfs
    {"nand", "mtd",   4, 0x20000, 0x800, 64, kTable7, "mtd0",  "yaffs2"},
    {"nor",  "mtd",   3, 0x10000, 1,     0,  kTable3, "mtd0",  "jffs2" },
    {"emmc", "block", 0, 0x200,   0x200, 0,  kEmmc,   nullptr, "ext4"  },
};

}  // namespace

const Profile* FindProfile(std::string_view name) {
    for (const Profile& p : kProfiles) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

const PartitionRow* EmmcRowAt(uint64_t chip_offset) {
    for (const PartitionRow& r : kEmmc) {
        if (chip_offset >= r.offset && chip_offset < r.offset + r.size) return &r;
    }
    return nullptr;
}

}  // namespace devsim
