/*
 * Describes a partition as a FlashFit and tests an image's length and offset against it.
 * UPDATE_CheckTableFit walks the installed components, finds each one's package entry through the
 * layout's sub-image position, lets TableFit describe the partition and hands the result to
 * CheckFit. CheckFit depends on its arguments alone, so a caller that knows bad blocks and page
 * size can fill in those fields, which TableFit leaves at 0.
 */
#include "flash/flash_fit.h"

#include "flash/flash_components.h"
#include "platform/text_util.h"

namespace upd {

int CheckFit(const FlashFit& stFit, uint32_t ulFlashOffset, uint32_t ulLength, char* pszWhy,
             size_t ulWhySize) {
    const auto ullStart = static_cast<unsigned long long>(stFit.ullPartStart);
    const auto ullSize = static_cast<unsigned long long>(stFit.ullPartSize);
    // The end is added in 64 bits: 0xffff0000 + 0x20000 gives 0x100010000 and not a wrapped
    // 0x10000. An image that ends exactly at the partition's end fits.
    if (stFit.bAtOffset && (ulFlashOffset < stFit.ullPartStart ||
                            uint64_t{ulFlashOffset} + ulLength > stFit.ullPartStart + ullSize)) {
        (void)FormatText(pszWhy, ulWhySize,
                         "the image of %u bytes at 0x%x lies outside the partition of %llu "
                         "bytes at 0x%llx",
                         ulLength, ulFlashOffset, ullSize, ullStart);
        return -1;
    }
    // Clamped at 0 because the unsigned difference would wrap to a huge size if the bad bytes
    // exceeded the partition. With 0x400000 bytes and 0x40000 of them bad, 0x3c0000 remain.
    const uint64_t ullGood =
        stFit.ullPartSize > stFit.ullBadBytes ? stFit.ullPartSize - stFit.ullBadBytes : 0;
    // This test and the next refuse the same lengths; they are apart only so that bad blocks are
    // mentioned when there are some.
    if (ulLength > ullGood && stFit.ullBadBytes == 0) {
        (void)FormatText(pszWhy, ulWhySize,
                         "the image of %u bytes does not fit the partition of %llu bytes", ulLength,
                         ullSize);
        return -1;
    }
    if (ulLength > ullGood) {
        (void)FormatText(pszWhy, ulWhySize,
                         "the image of %u bytes does not fit the %llu bytes of good blocks of the "
                         "partition of %llu bytes (%llu bytes in bad blocks)",
                         ulLength, static_cast<unsigned long long>(ullGood), ullSize,
                         static_cast<unsigned long long>(stFit.ullBadBytes));
        return -1;
    }
    // The first condition also keeps a page size of 0 out of the division. With 2048-byte pages,
    // 5000 bytes leave a remainder of 904 and are refused.
    if (stFit.ulPageSize > 1 && ulLength % stFit.ulPageSize != 0) {
        (void)FormatText(pszWhy, ulWhySize,
                         "the image of %u bytes is not a whole number of %u-byte pages", ulLength,
                         stFit.ulPageSize);
        return -1;
    }
    return 0;
}

bool TableFit(uint32_t ulFlashType, const UPDATE_PART_INFO_S* pstRows, uint32_t ulRow,
              FlashFit* pstFit) {
    if (pstRows == nullptr || ulRow >= UPDATE_PART_ROWS) return false;
    // The updater takes the low 32 bits of a row's numbers.
    const auto ulStart = static_cast<uint32_t>(pstRows[ulRow].ullOffset);
    const auto ulSize = static_cast<uint32_t>(pstRows[ulRow].ullSize);
    if (ulSize == 0) return false;
    // Without bAtOffset the start stays 0 and CheckFit ignores the flash offset, leaving only the
    // length to be compared.
    const bool bAtOffset = ulFlashType == UPDATE_FLASH_NOR || ulFlashType == UPDATE_FLASH_EMMC;
    *pstFit = {bAtOffset ? ulStart : 0U, ulSize, bAtOffset, 0, 0};
    return true;
}

}  // namespace upd

int UPDATE_CheckTableFit(const UPDATE_FLASH_LAYOUT_S* pstLayout, const UPDATE_PART_INFO_S* pstRows,
                         const UPDATE_FILE_STRUCT_S* pstFileStruct, uint32_t ulFileCount,
                         char* pszWhy, size_t ulWhySize) {
    for (const UPDATE_COMPONENT_S& stComponent : UPDATE_COMPONENTS) {
        const UPDATE_IMAGE_LOC_S& stEntrySlot = pstLayout->astImage[stComponent.entrySlot];
        // Both slots are asked because they can differ: tvconfig is found in its own slot but
        // written to the program's device. This must precede the entry lookup, since an absent
        // component has position 0, which is also a real one.
        if (stComponent.usBit == UPDATE_TYPE_CONFIG || stEntrySlot.pszDevice == nullptr ||
            pstLayout->astImage[stComponent.deviceSlot].pszDevice == nullptr) {
            continue;
        }
        const UPDATE_FILE_STRUCT_S* pstEntry =
            UPDATE_GetFileEntry(pstFileStruct, ulFileCount, stEntrySlot.ulFileIndex);
        upd::FlashFit stFit{};
        // An entry that is missing or empty, or a row that TableFit declines, is passed over and
        // does not count as a misfit.
        if (pstEntry == nullptr || pstEntry->ulFileLength == 0 ||
            !upd::TableFit(pstLayout->ulFlashType, pstRows, UPDATE_ComponentPartRow(stComponent),
                           &stFit)) {
            continue;
        }
        // The reason is built apart because the position and image name go in front of it in
        // pszWhy.
        char szWhy[256];
        if (upd::CheckFit(stFit, pstEntry->ulFlashOffset, pstEntry->ulFileLength, szWhy,
                          sizeof szWhy) != 0) {
            (void)upd::FormatText(pszWhy, ulWhySize, "position %u, %s: %s", stEntrySlot.ulFileIndex,
                                  stComponent.pszImage, szWhy);
            return -1;
        }
    }
    return 0;
}
