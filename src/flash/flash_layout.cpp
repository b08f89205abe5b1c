/*
 * Keeps the flash layout of each board as a compile-time table and hands out the one that is
 * chosen. The boards are written as text cells, which BuildLayouts turns into structures through
 * ParseCell during compilation, so a malformed cell stops the build. UPDATE_GetFlashLayout returns
 * the constant entry, while UPDATE_SelectFlashLayout copies it into a single static object and
 * attaches the partition table. A later selection overwrites that object, so pointers from an
 * earlier one then show the new board.
 */
#include "flash/flash_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Every device node that a layout names.
constexpr const char* kDeviceNodes[] = {
    "/dev/mtd1",        "/dev/mtd2",         "/dev/mtd3",      "/dev/mtd4",      "/dev/mtd5",
    "/dev/mtd6",        "/dev/mtd7",         "/dev/mtd8",      "/dev/mtd9",      "/dev/mtd10",
    "/dev/mtd11",       "/dev/sda1",         "/dev/sda3",      "/dev/sda5",      "/dev/sda6",
    "/dev/sda7",        "/dev/sda8",         "/dev/sda9",      "/dev/parttable", "/dev/bootlogo_zh",
    "/dev/bootlogo_en", "/dev/bootlogo_non", "/dev/mmcblk0p1", "/dev/mmcblk0p3", "/dev/mmcblk0p4",
    "/dev/mmcblk0p5",   "/dev/mmcblk0p6",    "/dev/mmcblk0p7", "/dev/mmcblk0p8", "/dev/mmcblk0p9",
    "/dev/mmcblk0p12",
};

// A cell reads like the board sheet: the sub-image position and the node
// below "/dev/", or "-" for a component the board does not have.
consteval UPDATE_IMAGE_LOC_S ParseCell(std::string_view cell) {
    // Position 0 is also a real one, as in "0 mtd1", so a null device is what marks the component
    // as absent.
    if (cell == "-") return {0, nullptr};
    uint32_t index = 0;
    size_t i = 0;
    // For "10 bootlogo_zh" the index goes 1, then 1 * 10 + 0 = 10, and i stops at 2, on the space.
    for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) {
        index = index * 10 + static_cast<uint32_t>(cell[i] - '0');
    }
    // The length is tested before cell[i] is read, so a cell of digits alone is not read past its
    // end. In a consteval function a throw that is reached is a compile error, not an exception at
    // run time.
    if (i == 0 || i + 1 >= cell.size() || cell[i] != ' ') throw "malformed layout cell";
    const std::string_view node = cell.substr(i + 1);
    for (const char* device : kDeviceNodes) {
        // substr(5) drops "/dev/", so "sda3" matches "/dev/sda3" whole. The pointer kept is the
        // table's own literal, which lives as long as the program.
        if (std::string_view(device).substr(5) == node) return {index, device};
    }
    throw "layout names an unknown device node";
}

// clang-format off
// Layout id:            0         1         2         3           4         5                 6          7           8         9         10                11
constexpr uint32_t kFlashType[UPDATE_FLASH_LAYOUT_COUNT] =
                        {2,        2,        2,        1,          1,        1,                2,         2,          2,        2,        1,                3};
constexpr uint32_t kSupportType[UPDATE_FLASH_LAYOUT_COUNT] =
                        {0xff,     0x1f,     0x1f,     0x7ff,      0xff,     0x107f,           0x8ff,     0x27ff,     0x20ff,   0xdf,     0x107f,           0xff};
// Rows are found by slot number, so they must stand in the order of UPDATE_IMG_SLOT_E; the names
// in the comments are not checked, and two swapped rows would still compile. Slots may share a
// node: in layout 3 both LOGO_ZH and LOGO_EN are "1 mtd2".
constexpr const char* kImageCells[UPDATE_IMG_BUTT][UPDATE_FLASH_LAYOUT_COUNT] = {
    /* PARTTABLE     */ {"-",      "-",      "-",      "-",        "-",      "0 parttable",    "-",       "-",        "-",      "-",      "0 parttable",    "-"},
    /* UBOOT         */ {"0 mtd1", "0 mtd1", "0 mtd1", "0 mtd1",   "0 mtd1", "1 sda1",         "0 mtd1",  "0 mtd1",   "0 mtd1", "0 mtd1", "1 sda1",         "0 mmcblk0p1"},
    /* LOGO_ZH       */ {"1 mtd2", "1 mtd2", "1 mtd2", "1 mtd2",   "1 mtd2", "10 bootlogo_zh", "-",       "1 mtd2",   "1 mtd2", "-",      "10 bootlogo_zh", "1 mmcblk0p3"},
    /* CONFIG        */ {"2 mtd3", "2 mtd3", "2 mtd3", "2 mtd3",   "2 mtd3", "2 sda7",         "2 mtd3",  "2 mtd3",   "2 mtd3", "2 mtd3", "2 sda7",         "2 mmcblk0p6"},
    /* KERNEL        */ {"3 mtd4", "3 mtd4", "3 mtd4", "3 mtd4",   "3 mtd4", "3 sda3",         "3 mtd4",  "3 mtd4",   "3 mtd4", "3 mtd4", "3 sda3",         "3 mmcblk0p7"},
    /* PROGRAM       */ {"4 mtd5", "4 mtd5", "4 mtd5", "4 mtd5",   "4 mtd5", "4 sda8",         "4 mtd5",  "4 mtd5",   "4 mtd5", "4 mtd5", "4 sda8",         "4 mmcblk0p8"},
    /* SPARE6        */ {"-",      "-",      "-",      "-",        "-",      "-",              "-",       "-",        "-",      "-",      "16 sda9",        "-"},
    /* ACTIVEX       */ {"5 mtd6", "-",      "5 mtd6", "5 mtd6",   "5 mtd7", "5 sda6",         "5 mtd6",  "5 mtd6",   "5 mtd6", "-",      "5 sda6",         "5 mmcblk0p9"},
    /* SPARE8        */ {"9 mtd7", "9 mtd6", "9 mtd7", "9 mtd8",   "9 mtd8", "-",              "9 mtd7",  "9 mtd8",   "9 mtd7", "9 mtd7", "-",              "9 mmcblk0p12"},
    /* LOGO_EN       */ {"-",      "-",      "-",      "1 mtd2",   "1 mtd2", "6 bootlogo_en",  "-",       "1 mtd2",   "-",      "-",      "6 bootlogo_en",  "6 mmcblk0p4"},
    /* LOGO_NON      */ {"-",      "-",      "-",      "7 mtd2",   "7 mtd2", "7 bootlogo_non", "-",       "7 mtd2",   "-",      "-",      "7 bootlogo_non", "7 mmcblk0p5"},
    /* SLAVE_UBOOT   */ {"-",      "-",      "-",      "11 mtd9",  "-",      "-",              "-",       "11 mtd9",  "-",      "-",      "-",              "-"},
    /* SLAVE_KERNEL  */ {"-",      "-",      "-",      "12 mtd10", "-",      "15 sda5",        "-",       "12 mtd10", "-",      "-",      "15 sda5",        "-"},
    /* SLAVE_PROGRAM */ {"-",      "-",      "-",      "13 mtd11", "-",      "-",              "-",       "13 mtd11", "-",      "-",      "-",              "-"},
    /* TVCONFIG      */ {"-",      "-",      "-",      "-",        "-",      "-",              "14 mtd9", "-",        "-",      "-",      "-",              "-"},
};
// clang-format on

using LayoutArray = std::array<UPDATE_FLASH_LAYOUT_S, UPDATE_FLASH_LAYOUT_COUNT>;

// Turns the tables round: they are read by slot and then board, while the result holds one
// structure per board with its slots inside.
consteval LayoutArray BuildLayouts() {
    LayoutArray layouts{};
    for (size_t id = 0; id < layouts.size(); ++id) {
        layouts[id].ulFlashType = kFlashType[id];
        layouts[id].ulSupportType = kSupportType[id];
        for (size_t slot = 0; slot < UPDATE_IMG_BUTT; ++slot) {
            layouts[id].astImage[slot] = ParseCell(kImageCells[slot][id]);
        }
        // The constant layouts carry no partition table; only the selected copy gets one.
        layouts[id].pstPartTable = nullptr;
    }
    return layouts;
}

// Static storage lets kLayoutIndex hold the addresses of these elements.
constexpr LayoutArray kLayouts = BuildLayouts();

struct LayoutIndex {
    uint32_t ulId;
    const UPDATE_FLASH_LAYOUT_S* pstLayout;
};

// A new layout needs its row here too. A row left out would be filled with id 0 and a null
// pointer, and since the real id 0 comes first, the new id would simply not be found.
constexpr LayoutIndex kLayoutIndex[UPDATE_FLASH_LAYOUT_COUNT] = {
    {0,  &kLayouts[0] },
    {1,  &kLayouts[1] },
    {2,  &kLayouts[2] },
    {3,  &kLayouts[3] },
    {4,  &kLayouts[4] },
    {5,  &kLayouts[5] },
    {6,  &kLayouts[6] },
    {7,  &kLayouts[7] },
    {8,  &kLayouts[8] },
    {9,  &kLayouts[9] },
    {10, &kLayouts[10]},
    {11, &kLayouts[11]},
};

// The built-in layouts stay constant; the chosen one is copied here so that
// its partition table can be attached.
UPDATE_FLASH_LAYOUT_S g_stChosenLayout{};

}  // namespace

// Null at the start and again after ResetFlashState, so a reader must allow for that.
const UPDATE_FLASH_LAYOUT_S* g_pstFlashLayout = nullptr;

// Only the pointer is dropped; g_stChosenLayout keeps its contents until the next selection.
void upd::ResetFlashState() {
    g_pstFlashLayout = nullptr;
}

// The match is on the id stored in the row, and an unknown id gives null.
const UPDATE_FLASH_LAYOUT_S* UPDATE_GetFlashLayout(uint32_t ulId) {
    for (const LayoutIndex& entry : kLayoutIndex) {
        if (entry.ulId == ulId) return entry.pstLayout;
    }
    return nullptr;
}

// Both lookups come before the first write, so a failure leaves the earlier copy and *ppstLayout
// as they were. The result goes out through ppstLayout alone; g_pstFlashLayout changes only if the
// caller passes its address.
int UPDATE_SelectFlashLayout(uint32_t ulId, const UPDATE_FLASH_LAYOUT_S** ppstLayout) {
    const UPDATE_FLASH_LAYOUT_S* pstLayout = UPDATE_GetFlashLayout(ulId);
    if (pstLayout == nullptr) return -1;
    const UPDATE_PART_INFO_S* pstPartTable = UPDATE_GetPartTable(ulId);
    if (pstPartTable == nullptr) return -1;
    // The assignment copies the null pstPartTable as well, so the table has to be attached after
    // it.
    g_stChosenLayout = *pstLayout;
    g_stChosenLayout.pstPartTable = pstPartTable;
    *ppstLayout = &g_stChosenLayout;
    return 0;
}
