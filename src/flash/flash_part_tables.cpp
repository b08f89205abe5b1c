/*
 * Turns per-board lists of partition names, offsets and sizes into fixed 21-row tables while
 * compiling, and hands out one of them by id at run time. Each listed name is looked up to find
 * its row, so a list may leave out partitions or give them in a different order than they have on
 * the flash. Other code can then reach a partition by row number alone, as UPDATE_SLOT_PART_ROW
 * does for image slots. A misspelt, repeated or overlong name stops the build instead of reaching
 * a device. The finished tables are constants with static storage, so lookups need no setup and no
 * order of calls.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "flash/flash_layout.h"

namespace {

// A row as the board sheets give it; its position in the table follows
// from its name.
struct PartRow {
    // Must match a spelling in kRowNames exactly, including case, and is copied into szName as
    // written, so a row found through "cfg" is still named "cfg".
    std::string_view name;
    // Byte position counted from the start of the flash, not from the chip row: in kTable6 the
    // chip row and uboot both begin at 0x1c0000.
    uint64_t offset;
    // Needs 64 bits: the chip row of kTable13 is 0x200000000 bytes, which a 32-bit field would cut
    // to 0. Some rows of kTable5 and kTable10 carry size 0.
    uint64_t size;
    uint32_t flag;
};

using PartTable = std::array<UPDATE_PART_INFO_S, UPDATE_PART_ROWS>;

// Links one accepted spelling to a row number. Several spellings may share a row, which lets
// "config" and "cfg" both land in row 3, where UPDATE_SLOT_PART_ROW expects the configuration.
struct RowName {
    std::string_view name;
    // Has to stay below UPDATE_PART_ROWS, and must agree with UPDATE_SLOT_PART_ROW: moving
    // "program" from row 5 here alone would send its image slot to another partition's row.
    uint32_t row;
};

// Fixed meaning of each row; the two SATA boards use their own names for
// rows 0, 1 and 3.
constexpr RowName kRowNames[] = {
    {"chip",            0 },
    {"ssd_or_emmc",     0 },
    {"ssd",             0 },
    {"uboot",           1 },
    {"boot",            1 },
    {"env",             2 },
    {"config",          3 },
    {"cfg",             3 },
    {"kernel",          4 },
    {"program",         5 },
    {"ActiveX",         6 },
    {"backenv",         7 },
    {"custom",          8 },
    {"uboot_slave",     9 },
    {"kernel_slave",    10},
    {"program_slave",   11},
    {"bootlogo_zh.gz",  12},
    {"bootlogo_en.gz",  13},
    {"bootlogo_non.gz", 14},
    {"fenv",            15},
    {"tvconfig",        16},
    {"erasecnt",        17},
    {"panic",           18},
    {"ubootbak",        19},
    {"database",        20},
};

// constexpr, not consteval: clang 14 refuses an immediate call inside a
// consteval template; it runs only within BuildTable, at compile time.
constexpr uint32_t RowOf(std::string_view name) {
    for (const RowName& entry : kRowNames) {
        if (entry.name == name) return entry.row;
    }
    // Reaching a throw during constant evaluation is a compile error, so a name absent from
    // kRowNames breaks the build and no exception exists at run time.
    throw "unknown partition name";
}

// Rows a board lacks stay all zeros.
template <size_t N>
consteval PartTable BuildTable(uint32_t erase, const PartRow (&rows)[N]) {
    // The zero fill matters three times: it marks rows as unused for the duplicate check, ends
    // each copied name with a NUL, and leaves absent partitions with size 0.
    PartTable table{};
    for (const PartRow& src : rows) {
        UPDATE_PART_INFO_S& dst = table[RowOf(src.name)];
        // Catches two spellings of one row as well as a plain repeat: a list with both "uboot" and
        // "boot" would hit row 1 twice. Accepted names are not empty, so the first character is
        // enough to tell that a row is taken.
        if (dst.szName[0] != '\0') throw "partition row given twice";
        // Keeps one byte for the terminator, so 15 characters is the limit; "bootlogo_non.gz" uses
        // exactly 15 and leaves szName[15] as NUL.
        if (src.name.size() >= sizeof dst.szName) throw "partition name too long";
        for (size_t i = 0; i < src.name.size(); ++i) dst.szName[i] = src.name[i];
        dst.ullOffset = src.offset;
        dst.ullSize = src.size;
        // One erase size serves the whole board; rows the list does not name keep 0 here, so do
        // not divide by it before checking that the row is in use.
        dst.ulEraseSize = erase;
        dst.ulFlag = src.flag;
    }
    return table;
}

// clang-format off
constexpr auto kTable0 = BuildTable(0x20000, {
    {"chip",            0x0,         0x8000000,   1},
    {"uboot",           0x0,         0xc0000,     1},
    {"env",             0xc0000,     0x80000,     1},
    {"config",          0x200000,    0x800000,    1},
    {"kernel",          0xa00000,    0x800000,    1},
    {"program",         0x1200000,   0x6880000,   1},
    {"ActiveX",         0x7b00000,   0x500000,    1},
    {"backenv",         0x7aa0000,   0x20000,     1},
    {"custom",          0x7ac0000,   0x40000,     1},
    {"bootlogo_zh.gz",  0x1c0000,    0x40000,     0},
    {"bootlogo_en.gz",  0x180000,    0x40000,     0},
    {"bootlogo_non.gz", 0x140000,    0x40000,     0},
    {"erasecnt",        0x7a80000,   0x20000,     1},
});

// The tail of the chip is packed without gaps: program ends at 0x1400000 + 0x5f80000 = 0x7380000,
// where erasecnt starts, followed by backenv, custom and ActiveX up to 0x8000000. Growing one of
// them means moving its neighbours.
constexpr auto kTable1 = BuildTable(0x20000, {
    {"chip",            0x0,         0x8000000,   1},
    {"uboot",           0x0,         0xc0000,     1},
    {"env",             0xc0000,     0x80000,     1},
    {"config",          0x200000,    0xa00000,    1},
    {"kernel",          0xc00000,    0x800000,    1},
    {"program",         0x1400000,   0x5f80000,   1},
    {"ActiveX",         0x7400000,   0xc00000,    1},
    {"backenv",         0x73a0000,   0x20000,     1},
    {"custom",          0x73c0000,   0x40000,     1},
    {"bootlogo_zh.gz",  0x1c0000,    0x40000,     0},
    {"bootlogo_en.gz",  0x180000,    0x40000,     0},
    {"bootlogo_non.gz", 0x140000,    0x40000,     0},
    {"erasecnt",        0x7380000,   0x20000,     1},
});

// The three logos lie inside env: 0x41000 + 3 * 0x5000 = 0x50000, the end of env. With an erase
// size of 0x10000 they share its single block, so erasing that block clears the environment and
// the logos together.
constexpr auto kTable2 = BuildTable(0x10000, {
    {"chip",            0x0,         0x1000000,   1},
    {"uboot",           0x0,         0x40000,     1},
    {"env",             0x40000,     0x10000,     1},
    {"config",          0x50000,     0x60000,     1},
    {"kernel",          0xb0000,     0x1b0000,    1},
    {"program",         0x260000,    0xc80000,    1},
    {"ActiveX",         0xf00000,    0x100000,    1},
    {"backenv",         0xee0000,    0x10000,     1},
    {"custom",          0xef0000,    0x10000,     1},
    {"bootlogo_zh.gz",  0x41000,     0x5000,      0},
    {"bootlogo_en.gz",  0x46000,     0x5000,      0},
    {"bootlogo_non.gz", 0x4b000,     0x5000,      0},
});

// Unlike in kTable2, each logo has an erase block of its own, from 0x70000 up to config at
// 0xa0000, so one can be erased without touching env.
constexpr auto kTable3 = BuildTable(0x10000, {
    {"chip",            0x0,         0x2000000,   1},
    {"uboot",           0x0,         0x60000,     1},
    {"env",             0x60000,     0x10000,     1},
    {"config",          0xa0000,     0x1d0000,    1},
    {"kernel",          0x270000,    0x300000,    1},
    {"program",         0x570000,    0xf50000,    1},
    {"ActiveX",         0x14e0000,   0x200000,    1},
    {"backenv",         0x14c0000,   0x10000,     1},
    {"custom",          0x14d0000,   0x10000,     1},
    {"uboot_slave",     0x16e0000,   0x20000,     1},
    {"kernel_slave",    0x1700000,   0x300000,    1},
    {"program_slave",   0x1a00000,   0x600000,    1},
    {"bootlogo_zh.gz",  0x70000,     0x10000,     1},
    {"bootlogo_en.gz",  0x80000,     0x10000,     1},
    {"bootlogo_non.gz", 0x90000,     0x10000,     1},
});

// An 8 MiB chip with program running to its end, 0x200000 + 0x600000 = 0x800000. ActiveX, backenv
// and custom are not listed, so rows 6 to 8 stay zero. The logos sit inside env as in kTable2.
constexpr auto kTable4 = BuildTable(0x10000, {
    {"chip",            0x0,         0x800000,    1},
    {"uboot",           0x0,         0x40000,     1},
    {"env",             0x40000,     0x10000,     1},
    {"config",          0x50000,     0x60000,     1},
    {"kernel",          0xb0000,     0x150000,    1},
    {"program",         0x200000,    0x600000,    1},
    {"bootlogo_zh.gz",  0x41000,     0x5000,      0},
    {"bootlogo_en.gz",  0x46000,     0x5000,      0},
    {"bootlogo_non.gz", 0x4b000,     0x5000,      0},
});

// Row 0 has size 0, so it gives no capacity to check against. The partitions from boot to custom
// end at 0x5c700000, and program starts apart from them at 0x80000000.
constexpr auto kTable5 = BuildTable(0x20000, {
    {"ssd_or_emmc",     0x0,         0x0,         1},
    {"boot",            0x100000,    0x4000000,   1},
    {"env",             0x4100000,   0x100000,    1},
    {"cfg",             0x1c300000,  0x40000000,  1},
    {"kernel",          0x4200000,   0x8000000,   1},
    {"program",         0x80000000,  0x40000000,  1},
    {"ActiveX",         0x14300000,  0x8000000,   1},
    {"backenv",         0xc200000,   0x100000,    1},
    {"custom",          0x5c600000,  0x100000,    0},
    {"kernel_slave",    0xc300000,   0x8000000,   1},
    {"bootlogo_zh.gz",  0x5c400000,  0x100000,    0},
    {"bootlogo_en.gz",  0x5c300000,  0x100000,    0},
    {"bootlogo_non.gz", 0x5c500000,  0x100000,    0},
});

// The chip row skips the first 0x1c0000 bytes, and 0x1c0000 + 0x7e40000 = 0x8000000 is the end of
// the flash. This is the one table with a tvconfig row; elsewhere row 16 is zero.
constexpr auto kTable6 = BuildTable(0x20000, {
    {"chip",            0x1c0000,    0x7e40000,   1},
    {"uboot",           0x1c0000,    0x480000,    1},
    {"env",             0x840000,    0x80000,     1},
    {"config",          0xa40000,    0x800000,    1},
    {"kernel",          0x1240000,   0x1200000,   1},
    {"program",         0x2440000,   0x4500000,   1},
    {"ActiveX",         0x7400000,   0xc00000,    1},
    {"backenv",         0x6960000,   0x20000,     1},
    {"custom",          0x7380000,   0x80000,     1},
    {"bootlogo_zh.gz",  0x9c0000,    0x80000,     0},
    {"bootlogo_en.gz",  0x940000,    0x80000,     0},
    {"bootlogo_non.gz", 0x8c0000,    0x80000,     0},
    {"fenv",            0x640000,    0x200000,    1},
    {"tvconfig",        0x6980000,   0xa00000,    1},
    {"erasecnt",        0x6940000,   0x20000,     1},
});

// The logos run zh, en, non from 0x140000, the reverse of kTable1, so offsets cannot be carried
// from one table to the other by name.
constexpr auto kTable7 = BuildTable(0x20000, {
    {"chip",            0x0,         0x8000000,   1},
    {"uboot",           0x0,         0xc0000,     1},
    {"env",             0xc0000,     0x80000,     1},
    {"config",          0x2c0000,    0xa00000,    1},
    {"kernel",          0xcc0000,    0x800000,    1},
    {"program",         0x14c0000,   0x55e0000,   1},
    {"ActiveX",         0x6ac0000,   0x800000,    1},
    {"backenv",         0x72c0000,   0x80000,     1},
    {"custom",          0x7340000,   0x100000,    1},
    {"uboot_slave",     0x7440000,   0x80000,     1},
    {"kernel_slave",    0x74c0000,   0x300000,    1},
    {"program_slave",   0x77c0000,   0x840000,    1},
    {"bootlogo_zh.gz",  0x140000,    0x80000,     0},
    {"bootlogo_en.gz",  0x1c0000,    0x80000,     0},
    {"bootlogo_non.gz", 0x240000,    0x80000,     0},
    {"erasecnt",        0x6aa0000,   0x20000,     1},
});

// Here program comes last, 0x1ec0000 + 0x6140000 = 0x8000000, and fenv sits between uboot and env,
// although both are listed differently.
constexpr auto kTable8 = BuildTable(0x20000, {
    {"chip",            0x0,         0x8000000,   1},
    {"uboot",           0x0,         0xc0000,     1},
    {"env",             0x140000,    0x80000,     1},
    {"config",          0x340000,    0xa00000,    1},
    {"kernel",          0xd40000,    0x800000,    1},
    {"program",         0x1ec0000,   0x6140000,   1},
    {"ActiveX",         0x1540000,   0x7e0000,    1},
    {"backenv",         0x1d40000,   0x80000,     1},
    {"custom",          0x1dc0000,   0x100000,    1},
    {"bootlogo_zh.gz",  0x1c0000,    0x80000,     0},
    {"bootlogo_en.gz",  0x240000,    0x80000,     0},
    {"bootlogo_non.gz", 0x2c0000,    0x80000,     0},
    {"fenv",            0xc0000,     0x80000,     1},
    {"erasecnt",        0x1d20000,   0x20000,     1},
});

// The chip row starts at 0x2c0000, as uboot does. ubootbak follows directly at 0x380000 with the
// same size of 0xc0000, so the two must grow together if one is to hold a copy of the other. Row
// 6, ActiveX, stays zero.
constexpr auto kTable9 = BuildTable(0x20000, {
    {"chip",            0x2c0000,    0x7d40000,   1},
    {"uboot",           0x2c0000,    0xc0000,     1},
    {"env",             0x4c0000,    0x80000,     1},
    {"config",          0x6c0000,    0x1000000,   1},
    {"kernel",          0x16c0000,   0x800000,    1},
    {"program",         0x2180000,   0x5e80000,   1},
    {"backenv",         0x1ec0000,   0x80000,     1},
    {"custom",          0x2080000,   0x100000,    1},
    {"bootlogo_zh.gz",  0x640000,    0x80000,     0},
    {"bootlogo_en.gz",  0x5c0000,    0x80000,     0},
    {"bootlogo_non.gz", 0x540000,    0x80000,     0},
    {"fenv",            0x440000,    0x80000,     1},
    {"erasecnt",        0x2040000,   0x40000,     1},
    {"panic",           0x1f40000,   0x100000,    1},
    {"ubootbak",        0x380000,    0xc0000,     1},
});

// Both kernel areas are twice as large as in kTable5, so backenv and kernel_slave move up by
// 0x8000000 and the rows from ActiveX to custom by 0x10000000. The database row starts where
// program ends, at 0xc0000000, and has size 0.
constexpr auto kTable10 = BuildTable(0x20000, {
    {"ssd",             0x0,         0x0,         1},
    {"boot",            0x100000,    0x4000000,   1},
    {"env",             0x4100000,   0x100000,    1},
    {"cfg",             0x2c300000,  0x40000000,  1},
    {"kernel",          0x4200000,   0x10000000,  1},
    {"program",         0x80000000,  0x40000000,  1},
    {"ActiveX",         0x24300000,  0x8000000,   1},
    {"backenv",         0x14200000,  0x100000,    1},
    {"custom",          0x6c600000,  0x100000,    0},
    {"kernel_slave",    0x14300000,  0x10000000,  1},
    {"bootlogo_zh.gz",  0x6c400000,  0x100000,    0},
    {"bootlogo_en.gz",  0x6c300000,  0x100000,    0},
    {"bootlogo_non.gz", 0x6c500000,  0x100000,    0},
    {"database",        0xc0000000,  0x0,         1},
});

// Matches kTable7 up to the start of program. Program is larger by 0x8000000, and the partitions
// behind it move up by the same amount, which fills 256 MiB instead of 128 MiB.
constexpr auto kTable11 = BuildTable(0x20000, {
    {"chip",            0x0,         0x10000000,  1},
    {"uboot",           0x0,         0xc0000,     1},
    {"env",             0xc0000,     0x80000,     1},
    {"config",          0x2c0000,    0xa00000,    1},
    {"kernel",          0xcc0000,    0x800000,    1},
    {"program",         0x14c0000,   0xd5e0000,   1},
    {"ActiveX",         0xeac0000,   0x800000,    1},
    {"backenv",         0xf2c0000,   0x80000,     1},
    {"custom",          0xf340000,   0x100000,    1},
    {"uboot_slave",     0xf440000,   0x80000,     1},
    {"kernel_slave",    0xf4c0000,   0x300000,    1},
    {"program_slave",   0xf7c0000,   0x840000,    1},
    {"bootlogo_zh.gz",  0x140000,    0x80000,     0},
    {"bootlogo_en.gz",  0x1c0000,    0x80000,     0},
    {"bootlogo_non.gz", 0x240000,    0x80000,     0},
    {"erasecnt",        0xeaa0000,   0x20000,     1},
});

// Program stops at 0x2300000 + 0xdc00000 = 0xff00000 to leave the last 1 MiB of the chip to panic.
constexpr auto kTable12 = BuildTable(0x20000, {
    {"chip",            0x0,         0x10000000,  1},
    {"uboot",           0x0,         0x100000,    1},
    {"env",             0x180000,    0x80000,     1},
    {"config",          0x380000,    0xa00000,    1},
    {"kernel",          0xd80000,    0xc00000,    1},
    {"program",         0x2300000,   0xdc00000,   1},
    {"ActiveX",         0x1980000,   0x7e0000,    1},
    {"backenv",         0x2180000,   0x80000,     1},
    {"custom",          0x2200000,   0x100000,    1},
    {"bootlogo_zh.gz",  0x200000,    0x80000,     0},
    {"bootlogo_en.gz",  0x280000,    0x80000,     0},
    {"bootlogo_non.gz", 0x300000,    0x80000,     0},
    {"fenv",            0x100000,    0x80000,     1},
    {"erasecnt",        0x2160000,   0x20000,     1},
    {"panic",           0xff00000,   0x100000,    1},
});

// Uses a larger erase size than the other tables, 0x80000. The logos fill the space between env
// and config: 0x2200000 + 3 * 0x200000 = 0x2800000.
constexpr auto kTable13 = BuildTable(0x80000, {
    {"chip",            0x0,         0x200000000, 1},
    {"uboot",           0x0,         0x2000000,   1},
    {"env",             0x2000000,   0x200000,    1},
    {"config",          0x2800000,   0x4000000,   1},
    {"kernel",          0x6800000,   0x8000000,   1},
    {"program",         0xe800000,   0x28000000,  1},
    {"ActiveX",         0x36800000,  0x2000000,   1},
    {"backenv",         0x38800000,  0x200000,    1},
    {"custom",          0x38a00000,  0x200000,    1},
    {"bootlogo_zh.gz",  0x2200000,   0x200000,    1},
    {"bootlogo_en.gz",  0x2400000,   0x200000,    1},
    {"bootlogo_non.gz", 0x2600000,   0x200000,    1},
    {"database",        0x38c00000,  0x340000000, 1},
});
// clang-format on

struct PartTableIndex {
    uint32_t ulId;
    // Points at row 0 of a static table; the row count is not carried along, so users must rely on
    // UPDATE_PART_ROWS.
    const UPDATE_PART_INFO_S* pstTable;
};

// Too many entries fail to compile, but too few do not: raising UPDATE_PART_TABLE_COUNT without
// adding a line leaves an entry with id 0 and a null table, and the new id is simply not found.
constexpr PartTableIndex kPartTableIndex[UPDATE_PART_TABLE_COUNT] = {
    {0,  kTable0.data() },
    {1,  kTable1.data() },
    {2,  kTable2.data() },
    {3,  kTable3.data() },
    {4,  kTable4.data() },
    {5,  kTable5.data() },
    {6,  kTable6.data() },
    {7,  kTable7.data() },
    {8,  kTable8.data() },
    {9,  kTable9.data() },
    {10, kTable10.data()},
    {11, kTable11.data()},
    {12, kTable12.data()},
    {13, kTable13.data()},
};

}  // namespace

// Compares ids instead of indexing, so an id out of range, such as 14, ends in nullptr and not in
// a read past the index. The returned rows are constants that live as long as the process; the
// caller must not free them.
const UPDATE_PART_INFO_S* UPDATE_GetPartTable(uint32_t ulId) {
    for (const PartTableIndex& entry : kPartTableIndex) {
        if (entry.ulId == ulId) return entry.pstTable;
    }
    return nullptr;
}
