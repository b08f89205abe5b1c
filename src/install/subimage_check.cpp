// The sub-image table is outside input that the payload checksum does not
// cover: every entry the installation reads is checked against the package
// before anything is erased or written.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "flash/flash_components.h"
#include "install/install_steps.h"
#include "package/package_format.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

// 0 when the entry is absent or lies inside the payload of a package of
// ullSize bytes; -1 (reported) otherwise.
int CheckEntry(const UPDATE_FILE_STRUCT_S& stEntry, uint64_t ullSize) {
    if (stEntry.ulFileLength == 0) return 0;
    const uint64_t ullEnd = uint64_t{stEntry.ulFileOffset} + stEntry.ulFileLength;
    if (stEntry.ulFileOffset >= UPDATE_PKG_PAYLOAD_OFFSET && ullEnd <= UINT32_MAX &&
        ullEnd <= ullSize) {
        return 0;
    }
    UPDATE_REPORT("bad sub-image %s: offset %u length %u does not fit the package of %llu bytes\n",
                  stEntry.szFileName, stEntry.ulFileOffset, stEntry.ulFileLength,
                  static_cast<unsigned long long>(ullSize));
    return -1;
}

}  // namespace

namespace upd {

int CheckSubImages(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulPassBits) {
    struct stat stFile {};
    if (::stat(pstLoadInfo->pszBinFile, &stFile) != 0) {
        UPDATE_REPORT("update check package %s error %s.\n", pstLoadInfo->pszBinFile,
                      std::strerror(errno));
        return -1;
    }
    const auto ullSize = static_cast<uint64_t>(stFile.st_size);
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;

    for (const UPDATE_COMPONENT_S& stComponent : UPDATE_COMPONENTS) {
        const UPDATE_IMAGE_LOC_S& stSlot = layout.astImage[stComponent.entrySlot];
        // A component the board lacks is not written, so its entry is not read.
        if ((ulPassBits & stComponent.usBit) == 0 || stSlot.pszDevice == nullptr) continue;
        const uint32_t ulIndex = stSlot.ulFileIndex;
        if (CheckEntry(EntryAt(pstLoadInfo, ulIndex), ullSize) != 0) return -1;
    }
    const uint32_t ulUpdater = ProgramIndex() + UPDATE_PKG_UPDATER_AFTER_PROGRAM;
    const uint32_t ulCustom = ProgramIndex() + UPDATE_PKG_OEM_AFTER_PROGRAM;
    if ((ulPassBits & UPDATE_TYPE_HANDOVER) != 0 &&
        CheckEntry(EntryAt(pstLoadInfo, ulUpdater), ullSize) != 0) {
        return -1;
    }
    // The customisation's logo is read only when the archive is there.
    const UPDATE_FILE_STRUCT_S stCustom = EntryAt(pstLoadInfo, ulCustom);
    if (stCustom.ulFileLength == 0) return 0;
    if (CheckEntry(stCustom, ullSize) != 0) return -1;
    return CheckEntry(EntryAt(pstLoadInfo, layout.astImage[UPDATE_IMG_LOGO_NON].ulFileIndex),
                      ullSize);
}

}  // namespace upd
