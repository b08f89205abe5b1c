// Whether an image fits where a write puts it: the boundaries of the range,
// of the good blocks and of whole pages, and the table's view of a board.
#include <gtest/gtest.h>

#include <string>

#include "flash/flash_fit.h"

namespace {

using upd::FlashFit;

TEST(FlashFit, BoundariesOfRangeGoodBlocksAndPages) {
    // A NOR-like partition at 0x10000 of 0x20000 bytes, written at offsets;
    // a NAND-like one of 0x40000 bytes with a block of 0x20000 bad and pages
    // of 2048 bytes, written from its start.
    const FlashFit at{0x10000, 0x20000, true, 0, 0};
    const FlashFit nand{0, 0x40000, false, 0x20000, 0};
    const FlashFit pages{0, 0x40000, false, 0, 2048};
    const struct {
        const char* pszName;
        FlashFit fit;
        uint32_t ulFlashOffset;
        uint32_t ulLength;
        const char* pszWhy;  // nullptr: it fits
    } cases[] = {
        {"at the start",              at,                                      0x10000,    0x20000, nullptr},
        {"one byte before",           at,                                      0xFFFF,     0x100,
         "the image of 256 bytes at 0xffff lies outside the partition of 131072 bytes at 0x10000"          },
        {"ending at the end",         at,                                      0x2FF00,    0x100,   nullptr},
        {"ending one byte past",      at,                                      0x2FF01,    0x100,
         "the image of 256 bytes at 0x2ff01 lies outside the partition of 131072 bytes at 0x10000"         },
        {"offset 0: the boot loader", at,                                      0,          0x100,
         "the image of 256 bytes at 0x0 lies outside the partition of 131072 bytes at 0x10000"             },
        {"wrapping 32 bits",          at,                                      0xFFFFFF00, 0x200,
         "the image of 512 bytes at 0xffffff00 lies outside the partition of 131072 bytes at "
         "0x10000"                                                                                         },
        {"good blocks exactly",       nand,                                    0xDEAD,     0x20000, nullptr},
        {"one byte over the good",    nand,                                    0,          0x20001,
         "the image of 131073 bytes does not fit the 131072 bytes of good blocks of the partition "
         "of 262144 bytes (131072 bytes in bad blocks)"                                                    },
        {"whole partition",           pages,                                   0,          0x40000, nullptr},
        {"one byte over",             pages,                                   0,          0x40001,
         "the image of 262145 bytes does not fit the partition of 262144 bytes"                            },
        {"whole pages",               pages,                                   0,          4096,    nullptr},
        {"one byte short of a page",  pages,                                   0,          4095,
         "the image of 4095 bytes is not a whole number of 2048-byte pages"                                },
        {"one byte past a page",      pages,                                   0,          2049,
         "the image of 2049 bytes is not a whole number of 2048-byte pages"                                },
        {"every block bad",           FlashFit{0, 0x40000, false, 0x40000, 0}, 0,          1,
         "the image of 1 bytes does not fit the 0 bytes of good blocks of the partition of 262144 "
         "bytes (262144 bytes in bad blocks)"                                                              },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        char szWhy[256] = "untouched";
        const int iRet = upd::CheckFit(c.fit, c.ulFlashOffset, c.ulLength, szWhy, sizeof szWhy);
        EXPECT_EQ(iRet, c.pszWhy == nullptr ? 0 : -1);
        if (c.pszWhy != nullptr) {
            EXPECT_STREQ(szWhy, c.pszWhy);
        }
    }
}

TEST(FlashFit, TableViewByKindOfFlash) {
    FlashFit fit{};
    // NAND board 7: the kernel row, written from its start.
    ASSERT_TRUE(
        upd::TableFit(UPDATE_GetFlashLayout(7)->ulFlashType, UPDATE_GetPartTable(7), 4, &fit));
    EXPECT_EQ(fit.ullPartStart, 0u);
    EXPECT_EQ(fit.ullPartSize, 0x800000u);
    EXPECT_FALSE(fit.bAtOffset);
    // NOR board 3 and eMMC board 11: at chip offsets.
    ASSERT_TRUE(
        upd::TableFit(UPDATE_GetFlashLayout(3)->ulFlashType, UPDATE_GetPartTable(3), 4, &fit));
    EXPECT_EQ(fit.ullPartStart, 0x270000u);
    EXPECT_EQ(fit.ullPartSize, 0x300000u);
    EXPECT_TRUE(fit.bAtOffset);
    ASSERT_TRUE(
        upd::TableFit(UPDATE_GetFlashLayout(11)->ulFlashType, UPDATE_GetPartTable(11), 5, &fit));
    EXPECT_EQ(fit.ullPartStart, 0x14c0000u);
    EXPECT_EQ(fit.ullPartSize, 0xd5e0000u);
    EXPECT_TRUE(fit.bAtOffset);
    // A row the board lacks, and no row at all.
    EXPECT_FALSE(
        upd::TableFit(UPDATE_GetFlashLayout(7)->ulFlashType, UPDATE_GetPartTable(7), 16, &fit));
    EXPECT_FALSE(upd::TableFit(UPDATE_GetFlashLayout(7)->ulFlashType, UPDATE_GetPartTable(7),
                               UPDATE_PART_ROWS, &fit));
}

}  // namespace
