#pragma once
// Whether an image fits where a write puts it, decided before its partition
// is erased: a write that cannot finish would leave the partition erased.
// The updater asks it with what the device says (bad blocks, page size);
// the package tool with what a board's table says.

#include <cstddef>
#include <cstdint>

#include "flash/flash_layout.h"
#include "package/package_format.h"

namespace upd {

// The partition one write goes to, in the offsets that write uses.
struct FlashFit {
    uint64_t ullPartStart;  // the partition's first byte
    uint64_t ullPartSize;
    bool bAtOffset;        // written at the entry's flash offset; false: from the
                           // partition's start, as the NAND tools write
    uint64_t ullBadBytes;  // erase blocks the NAND tools pass over
    uint32_t ulPageSize;   // not 0: the image must fill whole pages
};

// 0 when ulLength bytes at ulFlashOffset fit; -1 with the reason, sizes
// included, in pszWhy (ulWhySize bytes).
[[nodiscard]] int CheckFit(const FlashFit& stFit, uint32_t ulFlashOffset, uint32_t ulLength,
                           char* pszWhy, size_t ulWhySize);

// The partition of row ulRow of pstRows as a write on flash of ulFlashType
// sees it, with no bad blocks: NOR and eMMC writes go to the entry's flash
// offset, a chip offset; NAND writes from the partition's start.  False when
// the row is not one of the table's or is empty.
[[nodiscard]] bool TableFit(uint32_t ulFlashType, const UPDATE_PART_INFO_S* pstRows, uint32_t ulRow,
                            FlashFit* pstFit);

}  // namespace upd

// The board table's view of a package, for the package tool: each component
// image that the installation writes on the board of pstLayout (with its
// partition table pstRows) lies inside its partition, at its flash offset
// on NOR and eMMC, from the partition's start on NAND; bad blocks are not
// known here.  Returns 0, or -1 with the first that does not in pszWhy.
[[nodiscard]] int UPDATE_CheckTableFit(const UPDATE_FLASH_LAYOUT_S* pstLayout,
                                       const UPDATE_PART_INFO_S* pstRows,
                                       const UPDATE_FILE_STRUCT_S* pstFileStruct,
                                       uint32_t ulFileCount, char* pszWhy, size_t ulWhySize);
