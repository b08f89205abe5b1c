/*
 * Pins the flash data the updater works from: the file index and device of each checked image
 * slot, and the offset, size, erase size and flag of each checked partition row. A lookup by id
 * hands out a built-in layout whose partition-table pointer is null; selection hands out a record
 * with the table of the same id joined to it. The cases move from lookup and selection to spot
 * values, then to rules that hold across whole tables, and last to the path from an updater
 * component through its slots to its partition row. The simulator's board profiles serve as a
 * second statement of tables 3, 7 and 11, so a change on one side alone fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flash/flash_components.h"
#include "flash/flash_layout.h"
#include "package/image_types.h"
#include "profiles.h"

namespace {

// Gives the path as a std::string so that slots compare by text and not by pointer. The null check
// comes first because a std::string must not be built from a null pointer.
std::string Device(const UPDATE_IMAGE_LOC_S& loc) {
    return loc.pszDevice != nullptr ? loc.pszDevice : "(none)";
}

TEST(FlashLayoutLookup, KnownIdsAreFoundAndOthersAreNot) {
    for (uint32_t id = 0; id < UPDATE_FLASH_LAYOUT_COUNT; ++id) {
        EXPECT_NE(UPDATE_GetFlashLayout(id), nullptr) << "layout " << id;
    }
    for (uint32_t id = 0; id < UPDATE_PART_TABLE_COUNT; ++id) {
        EXPECT_NE(UPDATE_GetPartTable(id), nullptr) << "partition table " << id;
    }
    // Layouts run from 0 to 11 and partition tables from 0 to 13, so 12 and 14 are the first ids
    // past each end. UINT32_MAX would slip through a bound check done in signed arithmetic, where
    // it reads as -1.
    EXPECT_EQ(UPDATE_GetFlashLayout(12), nullptr);
    EXPECT_EQ(UPDATE_GetFlashLayout(UINT32_MAX), nullptr);
    EXPECT_EQ(UPDATE_GetPartTable(14), nullptr);
    EXPECT_EQ(UPDATE_GetPartTable(UINT32_MAX), nullptr);
}

TEST(FlashLayoutSelection, ChoosesLayoutSevenWithItsPartitionTable) {
    const UPDATE_FLASH_LAYOUT_S* pstLayout = nullptr;
    // ASSERT rather than EXPECT here and below, because the later lines dereference what selection
    // handed out.
    ASSERT_EQ(UPDATE_InitFlashLayout(&pstLayout), 0);
    ASSERT_NE(pstLayout, nullptr);
    EXPECT_EQ(pstLayout->ulFlashType, UPDATE_FLASH_NAND);
    // Bits 0 to 10 and bit 13.
    EXPECT_EQ(pstLayout->ulSupportType, 0x27ffu);
    // Compared by address: the selected record points at the built-in table itself and not at a
    // copy of it.
    ASSERT_EQ(pstLayout->pstPartTable, UPDATE_GetPartTable(7));

    // The program partition ends at 0x14c0000 + 0x55e0000 = 0x6aa0000, which is where row 17,
    // erasecnt, begins. Its size is 687 whole erase blocks of 0x20000.
    const UPDATE_PART_INFO_S& program = pstLayout->pstPartTable[5];
    EXPECT_STREQ(program.szName, "program");
    EXPECT_EQ(program.ullOffset, 0x14c0000u);
    EXPECT_EQ(program.ullSize, 0x55e0000u);
    EXPECT_EQ(program.ulEraseSize, 0x20000u);
    EXPECT_EQ(program.ulFlag, 1u);

    // The slots are those of layout 7, and the built-in record stays as built.
    const UPDATE_FLASH_LAYOUT_S* pstBuiltIn = UPDATE_GetFlashLayout(7);
    // Compares slot by slot because the selected record is a different object from the built-in
    // one: one has a table pointer, the other a null.
    for (uint32_t slot = 0; slot < UPDATE_IMG_BUTT; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(pstLayout->astImage[slot].ulFileIndex, pstBuiltIn->astImage[slot].ulFileIndex);
        EXPECT_EQ(Device(pstLayout->astImage[slot]), Device(pstBuiltIn->astImage[slot]));
    }
    // Selection must not write the table into the built-in record; BoardKindsAndSupportedImages
    // expects a null there for every id.
    EXPECT_EQ(pstBuiltIn->pstPartTable, nullptr);

    // A second selection (the entry runs again on "update update ...") gives
    // the same answer.
    const UPDATE_FLASH_LAYOUT_S* pstAgain = nullptr;
    ASSERT_EQ(UPDATE_InitFlashLayout(&pstAgain), 0);
    // The same address comes back, so a pointer kept from the first selection still refers to the
    // selected layout.
    EXPECT_EQ(pstAgain, pstLayout);
    EXPECT_EQ(pstAgain->pstPartTable, UPDATE_GetPartTable(7));
}

// Another board's executable selects by its own id: layout and partition
// table of that id, or nothing for an id without both.
TEST(FlashLayoutSelection, OtherBoardsSelectTheirOwnTable) {
    // Id 12 has a partition table but no layout, which makes it the case where one half alone is
    // not enough.
    const struct {
        uint32_t ulId;
        int iResult;
        uint32_t ulFlashType;
        const char* pszActiveX;
    } cases[] = {
        {3,  0,  UPDATE_FLASH_NOR,  "/dev/mtd6"     },
        {11, 0,  UPDATE_FLASH_EMMC, "/dev/mmcblk0p9"},
        {12, -1, 0,                 nullptr         },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.ulId));
        // Declared inside the loop so that each case starts from null; a record left from the case
        // before could otherwise hide a failed selection.
        const UPDATE_FLASH_LAYOUT_S* pstLayout = nullptr;
        ASSERT_EQ(UPDATE_SelectFlashLayout(c.ulId, &pstLayout), c.iResult);
        if (c.iResult != 0) {
            // The pointer was null before the call, so this shows that a failed selection hands
            // out no half-built record.
            EXPECT_EQ(pstLayout, nullptr);
            continue;
        }
        EXPECT_EQ(pstLayout->ulFlashType, c.ulFlashType);
        EXPECT_EQ(pstLayout->pstPartTable, UPDATE_GetPartTable(c.ulId));
        EXPECT_STREQ(pstLayout->astImage[UPDATE_IMG_ACTIVEX].pszDevice, c.pszActiveX);
    }
}

// The support mask and the slot have to agree: the request bit is clear and the slot names no
// device, so neither path leads to a tvconfig write on this board.
TEST(FlashLayoutSelection, TvconfigCannotBeRequestedOnLayoutSeven) {
    const UPDATE_FLASH_LAYOUT_S* pstLayout = nullptr;
    ASSERT_EQ(UPDATE_InitFlashLayout(&pstLayout), 0);
    EXPECT_EQ(pstLayout->ulSupportType & UPDATE_TYPE_TVCONFIG, 0u);
    EXPECT_EQ(Device(pstLayout->astImage[UPDATE_IMG_TVCONFIG]), "(none)");
}

TEST(FlashLayoutData, BoardKindsAndSupportedImages) {
    // Indexed by layout id and written as plain numbers, so that renumbering the enum shows up.
    // The selection cases tie them to names: layout 3 is 1 (NOR), layout 7 is 2 (NAND), layout 11
    // is 3 (eMMC).
    constexpr uint32_t kFlashType[UPDATE_FLASH_LAYOUT_COUNT] = {2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 1, 3};
    // One bit for each image kind a board accepts. Layouts 0, 4 and 11 share 0xff, bits 0 to 7;
    // layouts 5 and 10 share 0x107f, bits 0 to 6 and bit 12.
    constexpr uint32_t kSupport[UPDATE_FLASH_LAYOUT_COUNT] = {
        0xff, 0x1f, 0x1f, 0x7ff, 0xff, 0x107f, 0x8ff, 0x27ff, 0x20ff, 0xdf, 0x107f, 0xff};
    for (uint32_t id = 0; id < UPDATE_FLASH_LAYOUT_COUNT; ++id) {
        SCOPED_TRACE("layout " + std::to_string(id));
        const UPDATE_FLASH_LAYOUT_S* pstLayout = UPDATE_GetFlashLayout(id);
        ASSERT_NE(pstLayout, nullptr);
        EXPECT_EQ(pstLayout->ulFlashType, kFlashType[id]);
        EXPECT_EQ(pstLayout->ulSupportType, kSupport[id]);
        // The table is joined at selection, so a built-in record that has one was changed by
        // somebody.
        EXPECT_EQ(pstLayout->pstPartTable, nullptr);
    }
}

TEST(FlashLayoutData, SpotChecksOfSlots) {
    // A null device marks a slot the board lacks. File index 0 does not, since it is also a real
    // index: uboot on layout 7 has index 0 and /dev/mtd1.
    struct Case {
        uint32_t ulLayout;
        UPDATE_IMG_SLOT_E eSlot;
        uint32_t ulFileIndex;
        const char* pszDevice;
    };
    // Indexes differ between boards, so none can be carried over. On layout 7 the zh and en logos
    // share index 1 and all three logos go to /dev/mtd2; on layout 5 the partition table takes
    // index 0 and uboot moves to 1.
    constexpr Case kCases[] = {
        {7,  UPDATE_IMG_UBOOT,         0,  "/dev/mtd1"        },
        {7,  UPDATE_IMG_LOGO_ZH,       1,  "/dev/mtd2"        },
        {7,  UPDATE_IMG_LOGO_EN,       1,  "/dev/mtd2"        },
        {7,  UPDATE_IMG_LOGO_NON,      7,  "/dev/mtd2"        },
        {7,  UPDATE_IMG_PROGRAM,       4,  "/dev/mtd5"        },
        {7,  UPDATE_IMG_ACTIVEX,       5,  "/dev/mtd6"        },
        {7,  UPDATE_IMG_SPARE8,        9,  "/dev/mtd8"        },
        {7,  UPDATE_IMG_SLAVE_UBOOT,   11, "/dev/mtd9"        },
        {7,  UPDATE_IMG_SLAVE_KERNEL,  12, "/dev/mtd10"       },
        {7,  UPDATE_IMG_SLAVE_PROGRAM, 13, "/dev/mtd11"       },
        {7,  UPDATE_IMG_PARTTABLE,     0,  nullptr            },
        {1,  UPDATE_IMG_ACTIVEX,       0,  nullptr            },
        {1,  UPDATE_IMG_SPARE8,        9,  "/dev/mtd6"        },
        {4,  UPDATE_IMG_ACTIVEX,       5,  "/dev/mtd7"        },
        {5,  UPDATE_IMG_PARTTABLE,     0,  "/dev/parttable"   },
        {5,  UPDATE_IMG_UBOOT,         1,  "/dev/sda1"        },
        {5,  UPDATE_IMG_LOGO_ZH,       10, "/dev/bootlogo_zh" },
        {5,  UPDATE_IMG_SLAVE_KERNEL,  15, "/dev/sda5"        },
        {6,  UPDATE_IMG_LOGO_ZH,       0,  nullptr            },
        {6,  UPDATE_IMG_TVCONFIG,      14, "/dev/mtd9"        },
        {9,  UPDATE_IMG_ACTIVEX,       0,  nullptr            },
        {10, UPDATE_IMG_SPARE6,        16, "/dev/sda9"        },
        {10, UPDATE_IMG_LOGO_NON,      7,  "/dev/bootlogo_non"},
        {11, UPDATE_IMG_SPARE8,        9,  "/dev/mmcblk0p12"  },
        {11, UPDATE_IMG_LOGO_EN,       6,  "/dev/mmcblk0p4"   },
        {11, UPDATE_IMG_SLAVE_UBOOT,   0,  nullptr            },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("layout " + std::to_string(c.ulLayout) + " slot " + std::to_string(c.eSlot));
        const UPDATE_FLASH_LAYOUT_S* pstLayout = UPDATE_GetFlashLayout(c.ulLayout);
        ASSERT_NE(pstLayout, nullptr);
        EXPECT_EQ(pstLayout->astImage[c.eSlot].ulFileIndex, c.ulFileIndex);
        // A null expectation is turned into the same "(none)" text that Device returns, so both
        // sides stay comparable strings.
        EXPECT_EQ(Device(pstLayout->astImage[c.eSlot]),
                  c.pszDevice != nullptr ? c.pszDevice : "(none)");
    }
}

TEST(FlashPartTableData, SpotChecksOfRows) {
    // Offsets and sizes need 64 bits: the chip row of table 13 is 0x200000000 bytes, 8 GiB, which
    // would be cut to 0 in 32 bits.
    struct Case {
        uint32_t ulTable;
        uint32_t ulRow;
        const char* pszName;
        uint64_t ullOffset;
        uint64_t ullSize;
        uint32_t ulEraseSize;
        uint32_t ulFlag;
    };
    // An empty name marks a row the board lacks; a size of 0 does not, as the named rows
    // "ssd_or_emmc" and "database" of tables 5 and 10 show. A chip row need not start at 0 either:
    // in table 6 it runs from 0x1c0000 to 0x1c0000 + 0x7e40000 = 0x8000000.
    constexpr Case kCases[] = {
        {7,  0,  "chip",            0x0,        0x8000000,   0x20000, 1},
        {7,  12, "bootlogo_zh.gz",  0x140000,   0x80000,     0x20000, 0},
        {7,  14, "bootlogo_non.gz", 0x240000,   0x80000,     0x20000, 0},
        {7,  15, "",                0,          0,           0,       0},
        {7,  17, "erasecnt",        0x6aa0000,  0x20000,     0x20000, 1},
        {0,  6,  "ActiveX",         0x7b00000,  0x500000,    0x20000, 1},
        {2,  12, "bootlogo_zh.gz",  0x41000,    0x5000,      0x10000, 0},
        {3,  12, "bootlogo_zh.gz",  0x70000,    0x10000,     0x10000, 1},
        {3,  11, "program_slave",   0x1a00000,  0x600000,    0x10000, 1},
        {4,  6,  "",                0,          0,           0,       0},
        {5,  0,  "ssd_or_emmc",     0x0,        0x0,         0x20000, 1},
        {5,  1,  "boot",            0x100000,   0x4000000,   0x20000, 1},
        {5,  3,  "cfg",             0x1c300000, 0x40000000,  0x20000, 1},
        {5,  8,  "custom",          0x5c600000, 0x100000,    0x20000, 0},
        {6,  0,  "chip",            0x1c0000,   0x7e40000,   0x20000, 1},
        {6,  16, "tvconfig",        0x6980000,  0xa00000,    0x20000, 1},
        {8,  15, "fenv",            0xc0000,    0x80000,     0x20000, 1},
        {9,  18, "panic",           0x1f40000,  0x100000,    0x20000, 1},
        {9,  19, "ubootbak",        0x380000,   0xc0000,     0x20000, 1},
        {10, 0,  "ssd",             0x0,        0x0,         0x20000, 1},
        {10, 20, "database",        0xc0000000, 0x0,         0x20000, 1},
        {11, 4,  "kernel",          0xcc0000,   0x800000,    0x20000, 1},
        {11, 5,  "program",         0x14c0000,  0xd5e0000,   0x20000, 1},
        {11, 17, "erasecnt",        0xeaa0000,  0x20000,     0x20000, 1},
        {12, 18, "panic",           0xff00000,  0x100000,    0x20000, 1},
        {13, 0,  "chip",            0x0,        0x200000000, 0x80000, 1},
        {13, 14, "bootlogo_non.gz", 0x2600000,  0x200000,    0x80000, 1},
        {13, 20, "database",        0x38c00000, 0x340000000, 0x80000, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("table " + std::to_string(c.ulTable) + " row " + std::to_string(c.ulRow));
        const UPDATE_PART_INFO_S* pstTable = UPDATE_GetPartTable(c.ulTable);
        ASSERT_NE(pstTable, nullptr);
        // No bound check here, so a new case must keep its row below UPDATE_PART_ROWS, which is
        // 21.
        const UPDATE_PART_INFO_S& row = pstTable[c.ulRow];
        EXPECT_STREQ(row.szName, c.pszName);
        EXPECT_EQ(row.ullOffset, c.ullOffset);
        EXPECT_EQ(row.ullSize, c.ullSize);
        EXPECT_EQ(row.ulEraseSize, c.ulEraseSize);
        EXPECT_EQ(row.ulFlag, c.ulFlag);
    }
}

// Table 7 is the one the device runs on, so it is compared whole: rows 0 to
// 11 with the simulator's own statement of the board (row N is /dev/mtdN
// there), the rows the simulator has no node for with the board sheet.
TEST(FlashPartTableData, TableSevenWhole) {
    const devsim::Profile* pstBoard = devsim::FindProfile("nand");
    ASSERT_NE(pstBoard, nullptr);
    // The name pointers taken from the profile are borrowed, not copied, so the profile has to
    // outlive the list. Erase size and flag are left out because both follow from the row, as
    // worked out in the loop below.
    struct Row {
        uint32_t ulRow;
        const char* pszName;
        uint64_t ullOffset;
        uint64_t ullSize;
    };
    std::vector<Row> expected;
    for (const devsim::PartitionRow& r : pstBoard->rows) {
        // Drops the three letters before the number, so node "mtd10" becomes row 10. stoul throws
        // when no digit follows, which fails the case.
        expected.push_back({static_cast<uint32_t>(std::stoul(std::string(r.node).substr(3))),
                            r.name, r.offset, r.size});
    }
    // Twelve rows from the profile and the nine below make the 21 of the table. A partition added
    // to the profile stops the case here instead of overlapping the rows written out by hand.
    ASSERT_EQ(expected.size(), 12u);
    // clang-format off
    expected.insert(expected.end(), {
        {12, "bootlogo_zh.gz",  0x140000,  0x80000},
        {13, "bootlogo_en.gz",  0x1c0000,  0x80000},
        {14, "bootlogo_non.gz", 0x240000,  0x80000},
        {15, "",                0,         0      },
        {16, "",                0,         0      },
        {17, "erasecnt",        0x6aa0000, 0x20000},
        {18, "",                0,         0      },
        {19, "",                0,         0      },
        {20, "",                0,         0      },
    });
    // clang-format on
    const UPDATE_PART_INFO_S* pstTable = UPDATE_GetPartTable(7);
    ASSERT_NE(pstTable, nullptr);
    // Marks rows instead of counting entries, since a row listed twice could make up for one left
    // out.
    std::vector<bool> seen(UPDATE_PART_ROWS, false);
    for (const Row& want : expected) {
        SCOPED_TRACE("row " + std::to_string(want.ulRow));
        // Has to come before the next line, because vector's operator[] does not check its index.
        ASSERT_LT(want.ulRow, UPDATE_PART_ROWS);
        seen[want.ulRow] = true;
        const UPDATE_PART_INFO_S& got = pstTable[want.ulRow];
        const bool bEmpty = want.pszName[0] == '\0';
        // The logo rows have a place and a size but no flag. They lie end to end: 0x140000 +
        // 0x80000 = 0x1c0000, and 0x80000 more gives 0x240000.
        const bool bLogo = want.ulRow >= 12 && want.ulRow <= 14;
        EXPECT_STREQ(got.szName, want.pszName);
        EXPECT_EQ(got.ullOffset, want.ullOffset);
        EXPECT_EQ(got.ullSize, want.ullSize);
        EXPECT_EQ(got.ulEraseSize, bEmpty ? 0u : 0x20000u);
        EXPECT_EQ(got.ulFlag, bEmpty || bLogo ? 0u : 1u);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "rows left unchecked";
}

// The other boards the simulator plays: each of its partitions is the row of
// the same name in the board's partition table, so that the chip offsets
// the NOR and eMMC writers are given land in the partition they name.
TEST(FlashPartTableData, SimulatedBoardsHaveTheirTablesRows) {
    // Pairs a simulator profile with the partition table id of the same board.
    const struct {
        const char* pszProfile;
        uint32_t ulTable;
    } cases[] = {
        {"nand", 7 },
        {"nor",  3 },
        {"emmc", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszProfile);
        const devsim::Profile* pstBoard = devsim::FindProfile(c.pszProfile);
        const UPDATE_PART_INFO_S* pstTable = UPDATE_GetPartTable(c.ulTable);
        ASSERT_NE(pstBoard, nullptr);
        ASSERT_NE(pstTable, nullptr);
        // Runs one way, from the simulator to the table: a table row with no simulated partition
        // is not reported. Erase size and flag are not compared here either.
        for (const devsim::PartitionRow& r : pstBoard->rows) {
            SCOPED_TRACE(r.node);
            // The table is a plain array with no end marker, and empty rows can stand between
            // filled ones, so the search covers the full row count.
            const UPDATE_PART_INFO_S* pstEnd = pstTable + UPDATE_PART_ROWS;
            const UPDATE_PART_INFO_S* pstRow =
                std::find_if(pstTable, pstEnd, [&](const UPDATE_PART_INFO_S& row) {
                    // The string_view makes this a comparison of text; two character pointers
                    // would be compared by address.
                    return row.szName == std::string_view(r.name);
                });
            // Must stop the case, since the end pointer may not be dereferenced below.
            ASSERT_NE(pstRow, pstEnd) << r.name;
            EXPECT_EQ(pstRow->ullOffset, r.offset);
            EXPECT_EQ(pstRow->ullSize, r.size);
        }
    }
}

// Every row sits where its name says, carries the table's erase size and the
// flag rule of the boards; a row a board lacks is all zeros.
TEST(FlashPartTableData, RowsSitInTheirFixedPlaces) {
    // The position in this array is the row number, so inserting or swapping a name here changes
    // what every table is held to.
    constexpr std::string_view kUsualNames[UPDATE_PART_ROWS] = {
        "chip",           "uboot",          "env",
        "config",         "kernel",         "program",
        "ActiveX",        "backenv",        "custom",
        "uboot_slave",    "kernel_slave",   "program_slave",
        "bootlogo_zh.gz", "bootlogo_en.gz", "bootlogo_non.gz",
        "fenv",           "tvconfig",       "erasecnt",
        "panic",          "ubootbak",       "database"};
    for (uint32_t id = 0; id < UPDATE_PART_TABLE_COUNT; ++id) {
        const UPDATE_PART_INFO_S* pstTable = UPDATE_GetPartTable(id);
        ASSERT_NE(pstTable, nullptr);
        // Tables 5 and 10 have their own names for rows 0, 1 and 3 and leave row 8, custom,
        // unflagged.
        const bool bSata = id == 5 || id == 10;
        // Tables 3 and 13 set the flag on the logo rows as well, which the others leave at 0.
        const bool bAllFlagged = id == 3 || id == 13;
        // Row 0 supplies the erase size for the whole table. It must not be 0, or named rows with
        // no erase size would pass as matching.
        const uint32_t ulErase = pstTable[0].ulEraseSize;
        EXPECT_NE(ulErase, 0u) << "table " << id;
        for (uint32_t row = 0; row < UPDATE_PART_ROWS; ++row) {
            SCOPED_TRACE("table " + std::to_string(id) + " row " + std::to_string(row));
            const UPDATE_PART_INFO_S& part = pstTable[row];
            // Covers the whole character array, including what follows the terminator, while the
            // view on the next line ends at the first zero byte.
            const std::string_view name(part.szName, sizeof part.szName);
            const std::string_view text(part.szName);
            // Looks at the tail behind the name: for "cfg" that starts at index 3, and npos means
            // that nothing but zero bytes was found there.
            EXPECT_EQ(name.substr(text.size()).find_first_not_of('\0'), std::string_view::npos)
                << "name not zero-padded";
            if (text.empty()) {
                EXPECT_EQ(part.ullOffset, 0u);
                EXPECT_EQ(part.ullSize, 0u);
                EXPECT_EQ(part.ulEraseSize, 0u);
                EXPECT_EQ(part.ulFlag, 0u);
                continue;
            }
            std::string_view expected = kUsualNames[row];
            if (bSata && row == 0) expected = id == 5 ? "ssd_or_emmc" : "ssd";
            if (bSata && row == 1) expected = "boot";
            if (bSata && row == 3) expected = "cfg";
            EXPECT_EQ(text, expected);
            EXPECT_EQ(part.ulEraseSize, ulErase);
            const bool bLogo = row >= 12 && row <= 14;
            // With row 8 of table 5 this is true (custom, flag 0); with row 12 of table 3 it is
            // false, so that logo needs flag 1.
            const bool bUnflagged = !bAllFlagged && (bLogo || (bSata && row == 8));
            EXPECT_EQ(part.ulFlag, bUnflagged ? 0u : 1u);
        }
    }
}

// Each component the updater writes takes its size (and, for a single image,
// its offset) from its own partition, on every board that has it; layout 4
// names a web-files device that its partition table has no row for.
TEST(FlashComponents, RowIsTheComponentsOwnPartitionOnEveryBoard) {
    // The names are written out a second time on purpose: the row comes from the component's own
    // data, and the text found in that row is checked against these.
    const struct {
        uint16_t usBit;
        std::string_view name;
        std::string_view sataName;  // tables 5 and 10
    } cases[] = {
        {UPDATE_TYPE_KERNEL,        "kernel",        "kernel"       },
        {UPDATE_TYPE_PROGRAM,       "program",       "program"      },
        {UPDATE_TYPE_TVCONFIG,      "tvconfig",      "tvconfig"     },
        {UPDATE_TYPE_ACTIVEX,       "ActiveX",       "ActiveX"      },
        {UPDATE_TYPE_UBOOT,         "uboot",         "boot"         },
        {UPDATE_TYPE_CONFIG,        "config",        "cfg"          },
        {UPDATE_TYPE_SLAVE_UBOOT,   "uboot_slave",   "uboot_slave"  },
        {UPDATE_TYPE_SLAVE_KERNEL,  "kernel_slave",  "kernel_slave" },
        {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave", "program_slave"},
    };
    // Fails when a component is added to either array without a case here. It compares counts
    // alone, so a replaced component would not be noticed by it.
    EXPECT_EQ(std::size(cases), std::size(UPDATE_COMPONENTS) + std::size(UPDATE_SLAVE_COMPONENTS));
    for (const auto& c : cases) {
        const UPDATE_COMPONENT_S* pstComponent = UPDATE_FindComponent(c.usBit);
        ASSERT_NE(pstComponent, nullptr) << c.name;
        for (uint32_t id = 0; id < UPDATE_FLASH_LAYOUT_COUNT; ++id) {
            SCOPED_TRACE(std::string(c.name) + " on layout " + std::to_string(id));
            const UPDATE_FLASH_LAYOUT_S* pstLayout = UPDATE_GetFlashLayout(id);
            const UPDATE_PART_INFO_S* pstTable = UPDATE_GetPartTable(id);
            ASSERT_NE(pstLayout, nullptr);
            ASSERT_NE(pstTable, nullptr);
            // A component counts as present on a board when both its entry slot and its device
            // slot name a device; the two may be different slots.
            if (pstLayout->astImage[pstComponent->entrySlot].pszDevice == nullptr ||
                pstLayout->astImage[pstComponent->deviceSlot].pszDevice == nullptr) {
                continue;
            }
            const uint32_t ulRow = UPDATE_ComponentPartRow(*pstComponent);
            ASSERT_LT(ulRow, UPDATE_PART_ROWS);
            const bool bSata = id == 5 || id == 10;
            // Layout 4 gives ActiveX the device /dev/mtd7, yet row 6 of table 4 is empty, so the
            // empty name and the zero size are the expected result there.
            const bool bNoRow = id == 4 && c.usBit == UPDATE_TYPE_ACTIVEX;
            EXPECT_EQ(std::string_view(pstTable[ulRow].szName), bNoRow  ? ""
                                                                : bSata ? c.sataName
                                                                        : c.name);
            // Checks both directions: the one row known to be empty has size 0, and every other
            // component's row must have a size above 0.
            EXPECT_EQ(pstTable[ulRow].ullSize == 0, bNoRow);
        }
    }
}

}  // namespace
