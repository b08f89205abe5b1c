#pragma once
// Built-in board flash layouts and partition tables.

#include <cstdint>

constexpr uint32_t UPDATE_FLASH_NOR = 1;
constexpr uint32_t UPDATE_FLASH_NAND = 2;
constexpr uint32_t UPDATE_FLASH_EMMC = 3;

// Component slots of UPDATE_FLASH_LAYOUT_S::astImage.
enum UPDATE_IMG_SLOT_E : uint32_t {
    UPDATE_IMG_PARTTABLE = 0,
    UPDATE_IMG_UBOOT = 1,
    UPDATE_IMG_LOGO_ZH = 2,
    UPDATE_IMG_CONFIG = 3,
    UPDATE_IMG_KERNEL = 4,
    UPDATE_IMG_PROGRAM = 5,
    UPDATE_IMG_SPARE6 = 6,
    UPDATE_IMG_ACTIVEX = 7,
    UPDATE_IMG_SPARE8 = 8,
    UPDATE_IMG_LOGO_EN = 9,
    UPDATE_IMG_LOGO_NON = 10,
    UPDATE_IMG_SLAVE_UBOOT = 11,
    UPDATE_IMG_SLAVE_KERNEL = 12,
    UPDATE_IMG_SLAVE_PROGRAM = 13,
    UPDATE_IMG_TVCONFIG = 14,
    UPDATE_IMG_BUTT = 15,
};

constexpr uint32_t UPDATE_PART_ROWS = 21;
constexpr uint32_t UPDATE_FLASH_LAYOUT_COUNT = 12;  // built-in layouts, ids 0 to 11
constexpr uint32_t UPDATE_PART_TABLE_COUNT = 14;    // built-in partition tables, ids 0 to 13

// The partition-table row of the partition that a slot's component goes to,
// or UPDATE_PART_ROWS for a slot without one (the boot logos, the spares).
// clang-format off
inline constexpr uint32_t UPDATE_SLOT_PART_ROW[UPDATE_IMG_BUTT] = {
    UPDATE_PART_ROWS,  // UPDATE_IMG_PARTTABLE
    1,                 // UPDATE_IMG_UBOOT
    UPDATE_PART_ROWS,  // UPDATE_IMG_LOGO_ZH
    3,                 // UPDATE_IMG_CONFIG
    4,                 // UPDATE_IMG_KERNEL
    5,                 // UPDATE_IMG_PROGRAM
    UPDATE_PART_ROWS,  // UPDATE_IMG_SPARE6
    6,                 // UPDATE_IMG_ACTIVEX
    UPDATE_PART_ROWS,  // UPDATE_IMG_SPARE8
    UPDATE_PART_ROWS,  // UPDATE_IMG_LOGO_EN
    UPDATE_PART_ROWS,  // UPDATE_IMG_LOGO_NON
    9,                 // UPDATE_IMG_SLAVE_UBOOT
    10,                // UPDATE_IMG_SLAVE_KERNEL
    11,                // UPDATE_IMG_SLAVE_PROGRAM
    16,                // UPDATE_IMG_TVCONFIG
};
// clang-format on

struct UPDATE_PART_INFO_S {
    char szName[16];
    uint64_t ullOffset;
    uint64_t ullSize;
    uint32_t ulEraseSize;
    uint32_t ulFlag;
};

struct UPDATE_IMAGE_LOC_S {
    uint32_t ulFileIndex;
    const char* pszDevice;  // nullptr: the board has no such component
};

struct UPDATE_FLASH_LAYOUT_S {
    uint32_t ulFlashType;
    uint32_t ulSupportType;
    UPDATE_IMAGE_LOC_S astImage[UPDATE_IMG_BUTT];
    const UPDATE_PART_INFO_S* pstPartTable;  // set when the layout is chosen
};

// The layout chosen at start; nullptr until UPDATE_InitFlashLayout succeeds.
extern const UPDATE_FLASH_LAYOUT_S* g_pstFlashLayout;

namespace upd {
// The flash room's part of the run state: no layout chosen.
void ResetFlashState();
}  // namespace upd

// Chooses the layout of the board the executable is built for, with the
// partition table of the same id, and stores it in *ppstLayout; the id is
// fixed when the executable is linked (layout_in_use.cpp, 7 for `update`).
// Returns 0, or -1 when a lookup fails (nothing is reported).
[[nodiscard]] int UPDATE_InitFlashLayout(const UPDATE_FLASH_LAYOUT_S** ppstLayout);
// The same for layout and partition table ulId.  The stored record is a
// process-wide copy of the built-in layout with pstPartTable set, shared by
// every selection; the built-in layouts themselves keep pstPartTable empty.
[[nodiscard]] int UPDATE_SelectFlashLayout(uint32_t ulId, const UPDATE_FLASH_LAYOUT_S** ppstLayout);
// The layout or partition table (21 rows) with that id, or nullptr.
[[nodiscard]] const UPDATE_FLASH_LAYOUT_S* UPDATE_GetFlashLayout(uint32_t ulId);
[[nodiscard]] const UPDATE_PART_INFO_S* UPDATE_GetPartTable(uint32_t ulId);
