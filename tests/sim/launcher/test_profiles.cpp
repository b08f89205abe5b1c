// The kernel files, nodes and version file of each profile and knob.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

// Devices are created with different options, and their kernel files, nodes, mounts and flash are
// compared with fixed values. The table test makes a new device for every row, since the options
// are given at creation, and looks at it through a shell command. The later tests go below that
// level: they read the image and geometry files in the state directory and write through one MTD
// node to read through another. The sizes in this table are hexadecimal bytes and come back in
// those tests, for instance 055e0000 for mtd5.
constexpr const char* kNandMtd =
    "dev:    size   erasesize  name\n"
    "mtd0: 08000000 00020000 \"chip\"\n"
    "mtd1: 000c0000 00020000 \"uboot\"\n"
    "mtd2: 00080000 00020000 \"env\"\n"
    "mtd3: 00a00000 00020000 \"config\"\n"
    "mtd4: 00800000 00020000 \"kernel\"\n"
    "mtd5: 055e0000 00020000 \"program\"\n"
    "mtd6: 00800000 00020000 \"ActiveX\"\n"
    "mtd7: 00080000 00020000 \"backenv\"\n"
    "mtd8: 00100000 00020000 \"custom\"\n"
    "mtd9: 00080000 00020000 \"uboot_slave\"\n"
    "mtd10: 00300000 00020000 \"kernel_slave\"\n"
    "mtd11: 00840000 00020000 \"program_slave\"\n";

// One row of the table: options go to the SimDevice constructor and script to its shell, which
// must end with status 0 and print exactly the expected text. Empty options give the default
// device, which the rows describe as the NAND one.
struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* script;
    std::string expected;
};

// Scripts that look for something absent end in "|| echo" or in a pipe to wc, so that the status
// is still 0. The stat formats print hexadecimal: Linux gives MTD character devices major 90 and
// minor 2n, so mtd11 shows as 5a:16, that is 90:22. sort -V puts mmcblk0p10 after mmcblk0p9, where
// a plain sort would put it before mmcblk0p2. In the identity row the given MAC_ADDRESS replaces
// the default line and does not add a second one.
const Case kCases[] = {
    {"nand partitions",                     {},                      "cat /proc/mtd",                               kNandMtd                                                                                  },
    {"nand command line",
     {},
     "cat /proc/cmdline",                                                                                           "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=yaffs2 mem=128M\n"                 },
    {"nand identity",
     {},
     "cat /proc/board_type /proc/uboot_rev; grep MAC_ADDRESS /proc/env",                                            "SIM-NVR-B7\nUB60.01\nMAC_ADDRESS=02:00:00:00:00:01\n"                                    },
    {"nand configuration mount",
     {},
     "grep /var/runtime /proc/mounts",                                                                              "/dev/mtdblock3 /var/runtime yaffs2 rw,relatime 0 0\n"                                    },
 // statfs of the configuration mount gives the type its mount line
  // names, whatever the workstation's file system under the state
  // directory; the fresh /tmp and /var stay tmpfs.
    {"configuration file system type",
     {},
     "mkdir -p /var/runtime/d; stat -f -c %t /var/runtime /var/runtime/d /tmp /var",                                "5941ff53\n5941ff53\n1021994\n1021994\n"                                                  },
    {"nor configuration file system type",
     {"--profile", "nor"},
     "stat -f -c %t /var/runtime",                                                                                  "72b6\n"                                                                                  },
    {"emmc configuration file system type",
     {"--profile", "emmc"},
     "stat -f -c %t /var/runtime",                                                                                  "ef53\n"                                                                                  },
    {"UBI configuration file system type",
     {"--ubi-runtime"},
     "stat -f -c %t /var/runtime",                                                                                  "24051905\n"                                                                              },
    {"version file",
     {},
     "cat /program/.version",                                                                                       "PUB:B1015P01\nNEW:B1015P01\nINN:SIMNVR7N128B1015P01\nBUILD:2024-05-06 12:00:00\n"        },
    {"MTD nodes are character devices",
     {},
     "stat -c '%F %t:%T' /dev/mtd0 /dev/mtd11 /dev/hal_nvram",                                                      "character special file 5a:0\ncharacter special file 5a:16\ncharacter special file a:f0\n"},
    {"the kernel files the updater writes",
     {},
     "test -w /proc/rmc/test && test -w /proc/sys/vm/drop_caches && echo ok",                                       "ok\n"                                                                                    },
    {"nor erase blocks",
     {"--profile", "nor"},
     "grep mtd5 /proc/mtd",                                                                                         "mtd5: 00f50000 00010000 \"program\"\n"                                                   },
    {"nor command line",
     {"--profile", "nor"},
     "cat /proc/cmdline",                                                                                           "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=jffs2 mem=128M\n"                  },
    {"emmc has no MTD",
     {"--profile", "emmc"},
     "cat /proc/mtd; ls /dev | awk '/mtd/' | wc -l",                                                                "dev:    size   erasesize  name\n0\n"                                                     },
    {"emmc nodes",
     {"--profile", "emmc"},
     "ls /dev | grep mmcblk | sort -V | tr '\\n' ' '",                                                              "mmcblk0p1 mmcblk0p2 mmcblk0p3 mmcblk0p4 mmcblk0p5 mmcblk0p6 mmcblk0p7 mmcblk0p8 mmcblk0p9 "
     "mmcblk0p10 mmcblk0p11 mmcblk0p12 "                                                                                                                },
    {"emmc writer",
     {"--profile", "emmc"},
     "test -x /var/cmdtmp/mmcwrite && echo present",                                                                "present\n"                                                                               },
    {"emmc command line",
     {"--profile", "emmc"},
     "grep -o 'rootfstype=[a-z0-9]*' /proc/cmdline",                                                                "rootfstype=ext4\n"                                                                       },
    {"no emmc writer on nand",              {},                      "test -e /var/cmdtmp/mmcwrite || echo absent", "absent\n"                                                                                },
    {"UBI runtime",
     {"--ubi-runtime"},
     "grep /var/runtime /proc/mounts",                                                                              "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n"                                             },
    {"squashfs root",
     {"--rootfs", "squashfs"},
     "cat /proc/cmdline; grep /var/runtime /proc/mounts",                                                           "console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=squashfs mem=128M\n"
     "/dev/mtdblock3 /var/runtime jffs2 rw,relatime 0 0\n"                                                                                           },
    {"ubifs root",                          {"--rootfs", "ubifs"},   "grep -c 'rootfstype=ubifs' /proc/cmdline",    "1\n"                                                                                     },
    {"whole command line",
     {"--cmdline", "mem=64M root=/dev/mtdblock5 rootfstype=jffs2"},
     "cat /proc/cmdline",                                                                                           "mem=64M root=/dev/mtdblock5 rootfstype=jffs2\n"                                          },
    {"board and revision",
     {"--board-type", "QMX-T410-K08@64-L", "--uboot-rev", "V1.57"},
     "cat /proc/board_type /proc/uboot_rev",                                                                        "QMX-T410-K08@64-L\nV1.57\n"                                                              },
    {"identity line",
     {"--env", "MAC_ADDRESS=00:11:22:33:44:55", "--env", "EXTRA=1"},
     "cat /proc/env",                                                                                               "DEVICE_SERIAL_NUMBER=SIM0000000000000001\nBOARD_SERIAL_NUMBER=SIMB000000000000001\n"
     "EXTRA=1\nMAC_ADDRESS=00:11:22:33:44:55\n"                                                                                                                                          },
    {"no version file",
     {"--no-version-file"},
     "ls -A /program; test -e /.version || echo none",                                                              "none\n"                                                                                  },
    {"version file at the root",
     {"--version", "PUB:B2001\n", "--version-at", "/.version"},
     "cat /.version; ls -A /program",                                                                               "PUB:B2001\n"                                                                             },
};

TEST(Profiles, KernelFilesAndNodes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SimDevice dev(dir, c.options);
        // A device that cannot be created ends the whole test here, so the rows after it do not
        // run. A wrong status or output below only marks its own row.
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const auto run = dev.Sh(c.script);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.expected) << run.err;
    }
}

TEST(Profiles, ImagesAreSparseAndErased) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    struct stat st {};
    // The image is examined before anything has been written to the flash, because its block count
    // is only zero while the file is one hole.
    ASSERT_EQ(stat((dev.state() + "/flash/mtd0.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x8000000);
    // A hole reads as zeros, yet the next check expects 0xff bytes from Dump. Erased flash is
    // therefore not what a plain read of the image file would show.
    EXPECT_EQ(st.st_blocks, 0);
    // The size is that of mtd1 in the partition table: 0xc0000 bytes, or six erase blocks of 128
    // KiB.
    EXPECT_EQ(dev.Dump("mtd1"), std::string(0xc0000, '\xff'));
    // The geometry file holds decimal numbers: 90046464 is 0x55e0000, the size of mtd5, and
    // 21757952 is 0x14c0000, its place on the chip. The partition has no image of its own and
    // points into that of mtd0. An empty bad block list still leaves "bad=" and a space.
    EXPECT_EQ(dev.ReadState("flash/mtd5.geom"),
              "kind=mtd type=4 size=90046464 erasesize=131072 writesize=2048 oobsize=64 bad= "
              "image=mtd0 offset=21757952 name=program\n");
}

TEST(Profiles, BadBlocksReachTheGeometry) {
    TempDir dir;
    // Block numbers count from the start of the named partition, and the option may be repeated
    // for several partitions.
    SimDevice dev(dir, {"--bad", "mtd5:3,17", "--bad", "mtd1:0"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The spaces on both sides make the search match the whole field, so a longer list such as
    // "3,170" would not pass.
    EXPECT_NE(dev.ReadState("flash/mtd5.geom").find(" bad=3,17 "), std::string::npos);
    EXPECT_NE(dev.ReadState("flash/mtd1.geom").find(" bad=0 "), std::string::npos);
    // A partition not named in the options keeps an empty list, so the blocks of mtd5 do not spill
    // into its neighbour.
    EXPECT_NE(dev.ReadState("flash/mtd4.geom").find(" bad= "), std::string::npos);
    // The chip lists the same blocks at their chip numbers (mtd5 begins at
    // block 166 of 128 KiB).
    EXPECT_NE(dev.ReadState("flash/mtd0.geom").find(" bad=0,169,183 "), std::string::npos);
}

// mtd0 and the partitions are windows onto one chip, as the NOR writer,
// which addresses /dev/mtd0 with chip offsets, needs.
TEST(Profiles, ChipAndPartitionsShowTheSameFlash) {
    // Chip offsets of mtd4 and mtd5 and the size of mtd5: partition table 7
    // on the NAND board, table 3 on the NOR one.
    const struct {
        const char* profile;
        // This offset cannot be found by adding up sizes in the order of the partition numbers. On
        // the NAND board mtd1 to mtd3 fill 90 blocks of 128 KiB, while mtd4 begins at block 102.
        // The program partition does follow directly: 0xcc0000 plus the 0x800000 of mtd4 is
        // 0x14c0000.
        uint64_t kernel;
        uint64_t program;
        uint64_t programSize;
    } cases[] = {
        {"nand", 0xcc0000, 0x14c0000, 0x55e0000},
        {"nor",  0x270000, 0x570000,  0xf50000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        TempDir dir;
        SimDevice dev(dir, {"--profile", c.profile});
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        // The sharing is tried in both directions: "chip" goes in through mtd0 and is read from
        // mtd5 below, "part" goes in through mtd4 and comes back through mtd0. dd counts in units
        // of 2048 bytes, so offsets must be multiples of that: on NAND the first write seeks to
        // 10624, and the read skips 6528 + 1 units to reach the second page of mtd4.
        const auto run =
            dev.Sh("printf chip | dd of=/dev/mtd0 bs=2048 seek=$((" + std::to_string(c.program) +
                   " / 2048)) conv=sync 2>/dev/null && printf part | dd of=/dev/mtd4 "
                   "bs=2048 seek=1 conv=sync 2>/dev/null && dd if=/dev/mtd0 bs=2048 "
                   "skip=$((" +
                   std::to_string(c.kernel) + " / 2048 + 1)) count=1 2>/dev/null | head -c 4");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "part");
        // conv=sync fills the short input up to 2048 bytes with zeros, hence the zero byte after
        // the word.
        EXPECT_EQ(dev.Dump("mtd5", 0, 5), std::string("chip") + '\0');
        EXPECT_EQ(dev.Dump("mtd0", c.program, 4), "chip");
        EXPECT_EQ(dev.Dump("mtd4", 2048, 4), "part");
        // mtd3 was not written and must still be erased, which shows that neither write landed
        // there.
        EXPECT_EQ(dev.Dump("mtd3", 0, 4), "\xff\xff\xff\xff");
        const auto dump = dev.Devsim("dump", {"mtd5"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        // Without a range the dump covers the whole partition, so its length also checks the size
        // in the table.
        EXPECT_EQ(dump.out.size(), c.programSize);
        EXPECT_EQ(dump.out.substr(0, 4), "chip");
        // This comes last so that it covers both writes and all the reads before it: none of them
        // may be recorded as a violation.
        EXPECT_TRUE(dev.Violations().empty());
    }
}

}  // namespace
