// The component steps of a pass, the remount of the configuration area and
// the customisation step.
#include <array>
#include <functional>
#include <iterator>
#include <string>

#include "command_runner.h"
#include "env_rules.h"
#include "flash_fit.h"
#include "flash_writer.h"
#include "install_steps.h"
#include "platform_probes.h"
#include "text_util.h"
#include "update_custom.h"
#include "update_log.h"
#include "update_status.h"

namespace {

constexpr const char* kLogModule = "update";

struct ComponentStep {
    uint16_t usBit;
    const char* pszImage;  // for the reports of an absent sub-image
    const char* pszAnnounce;
    UPDATE_IMG_SLOT_E entrySlot;   // where its sub-image is found
    UPDATE_IMG_SLOT_E deviceSlot;  // where it is written
    uint32_t ulPartRow;            // the partition row that gives the size
    int iProgress;                 // set after its place in the order; -1: none
    const char* pszFailLog;        // a failed write ends the pass; nullptr: it goes on
};

// In the order the steps run.
// clang-format off
constexpr ComponentStep kSteps[] = {
    {UPDATE_TYPE_KERNEL,   "uImage",   "update uImage......\n",                  UPDATE_IMG_KERNEL,   UPDATE_IMG_KERNEL,  4,  60, "update uImage failed.\n"  },
    {UPDATE_TYPE_PROGRAM,  "program",  "update program......\n",                 UPDATE_IMG_PROGRAM,  UPDATE_IMG_PROGRAM, 5,  65, "update program failed.\n" },
    {UPDATE_TYPE_TVCONFIG, "tvconfig", "update tvconfig......\n",                UPDATE_IMG_TVCONFIG, UPDATE_IMG_PROGRAM, 16, 70, "update tvconfig failed.\n"},
    {UPDATE_TYPE_ACTIVEX,  "activex",  "update web oem activex & logo......\n",  UPDATE_IMG_ACTIVEX,  UPDATE_IMG_ACTIVEX, 6,  80, nullptr                   },
    {UPDATE_TYPE_UBOOT,    "u-boot",   "loading u-boot.bin....\n",               UPDATE_IMG_UBOOT,    UPDATE_IMG_UBOOT,   1,  85, "update uboot failed.\n"   },
    {UPDATE_TYPE_CONFIG,   "config",   "remount config mtd as read-only\n",      UPDATE_IMG_CONFIG,   UPDATE_IMG_CONFIG,  3,  -1, nullptr                   },
};
// clang-format on

// The rows read as the step table of the installation does; they are the
// rows the layout gives the components' slots.
static_assert([] {
    for (const ComponentStep& step : kSteps) {
        if (step.ulPartRow != UPDATE_SLOT_PART_ROW[step.entrySlot]) return false;
    }
    return true;
}());

constexpr auto kEntries = [] {
    std::array<upd::ComponentEntry, std::size(kSteps)> entries{};
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = {kSteps[i].usBit, kSteps[i].entrySlot};
    return entries;
}();

constexpr const char* kRemountYaffs2 = "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime";
constexpr const char* kRemountJffs2 = "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime";

// Read-only, so that nothing writes the configuration while it is cleared.
void RemountConfigReadOnly() {
    const char* pszCmd = nullptr;
    if (UPDATE_CmdlineHasYaffs2() == 0) {
        pszCmd = kRemountYaffs2;
    } else if (UPDATE_CmdlineHasJffs2() == 0) {
        pszCmd = kRemountJffs2;
    } else if (UPDATE_CmdlineHasSquashfs() == 0 && UPDATE_RuntimeOnUbi() != 0) {
        pszCmd = kRemountJffs2;
    }
    if (pszCmd == nullptr) {
        UPDATE_REPORT("remount nothing\n");
        return;
    }
    (void)UPDATE_System(pszCmd);  // a mount that stays writable is cleared all the same
}

// A board without the component (no slot device) has nothing to write it
// to, and no sub-image position of its own for it.
bool IsOnBoard(const ComponentStep& step) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    return layout.astImage[step.entrySlot].pszDevice != nullptr &&
           layout.astImage[step.deviceSlot].pszDevice != nullptr;
}

uint32_t PartSizeOf(const ComponentStep& step) {
    return static_cast<uint32_t>(g_pstFlashLayout->pstPartTable[step.ulPartRow].ullSize);
}

// The boot loader between the re-seals of the two environment copies, so
// that whichever boot loader is on flash has a copy at its region size.
int WriteBootLoaderResealing(const std::function<int()>& write) {
    int iWrite = 0;
    const int iRet = update_nvram_UpdateEnvCrcAround([&] { return iWrite = write(); });
    if (iWrite != 0) return iWrite;  // the writer has reported it
    if (iRet != 0) {
        UPDATE_REPORT("\nfailed to update back env iRet %d.\n", iRet);
        return -1;
    }
    UPDATE_REPORT("\nsuccess to update envcrc bakenvcrc. \n");
    return 0;
}

int WriteStep(const ComponentStep& step, const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    UPDATE_REPORT("%s", step.pszAnnounce);
    if (step.usBit == UPDATE_TYPE_CONFIG) {
        RemountConfigReadOnly();
        UPDATE_REPORT("loading config....\n");
    }
    const UPDATE_FILE_STRUCT_S stEntry =
        upd::EntryAt(pstLoadInfo, layout.astImage[step.entrySlot].ulFileIndex);
    const auto describe = step.usBit == UPDATE_TYPE_KERNEL ? &UPDATE_Report : &UPDATE_Log;
    describe(kLogModule, __LINE__,
             "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
             stEntry.szFileName, static_cast<int>(stEntry.ulFileLength),
             static_cast<int>(stEntry.ulFileOffset), static_cast<int>(stEntry.ulFlashOffset));
    const auto write = [&] {
        return UPDATE_WriteFlash(layout.astImage[step.deviceSlot].pszDevice,
                                 pstLoadInfo->pszBinFile, PartSizeOf(step), layout.ulFlashType,
                                 stEntry.ulFileOffset, stEntry.ulFileLength, stEntry.ulFlashOffset);
    };
    if (step.usBit != UPDATE_TYPE_UBOOT || pstLoadInfo->bResealEnv == 0) return write();
    return WriteBootLoaderResealing(write);
}

// The configuration step only erases; every other step writes its entry.
bool IsAbsent(const ComponentStep& step, const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    if (step.usBit == UPDATE_TYPE_CONFIG) return false;
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    return upd::EntryAt(pstLoadInfo, layout.astImage[step.entrySlot].ulFileIndex).ulFileLength == 0;
}

}  // namespace

namespace upd {

const ComponentEntry* ComponentEntries(uint32_t* pulCount) {
    *pulCount = static_cast<uint32_t>(kEntries.size());
    return kEntries.data();
}

bool WriteComponents(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulUpdateType, int* piResult) {
    for (const ComponentStep& step : kSteps) {
        if ((ulUpdateType & step.usBit) != 0 && !IsOnBoard(step)) {
            UPDATE_LOG("the board has no place for %s", step.pszAnnounce);
        } else if ((ulUpdateType & step.usBit) != 0 && IsAbsent(step, pstLoadInfo)) {
            // The writer would erase the partition and write nothing into it.
            if ((ulUpdateType & ~uint32_t{UPDATE_TYPE_HANDOVER}) == step.usBit) {
                UPDATE_REPORT("the package carries no %s image, nothing written.\n", step.pszImage);
                *piResult = -1;
                return false;
            }
            UPDATE_LOG("the package carries no %s image, its partition is left as it is.\n",
                       step.pszImage);
        } else if ((ulUpdateType & step.usBit) != 0) {
            *piResult = WriteStep(step, pstLoadInfo);
            if (*piResult != 0 && step.pszFailLog != nullptr) {
                UPDATE_LOG("%s", step.pszFailLog);
                return false;
            }
        }
        if (step.iProgress >= 0) UPDATE_SetRate(static_cast<uint32_t>(step.iProgress));
    }
    return true;
}

int CheckComponentWrites(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulPassBits,
                         uint32_t ulOwnPassBits) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    std::string asked;
    bool bInstalls = false;
    for (const ComponentStep& step : kSteps) {
        if ((ulPassBits & step.usBit) == 0 || !IsOnBoard(step)) continue;
        asked += (asked.empty() ? "" : ", ") + std::string(step.pszImage);
        if (step.usBit == UPDATE_TYPE_CONFIG) {
            bInstalls = true;  // cleared without an image
            continue;
        }
        const UPDATE_FILE_STRUCT_S stEntry =
            EntryAt(pstLoadInfo, layout.astImage[step.entrySlot].ulFileIndex);
        // Its pass would fail after the passes before it had written.
        if (stEntry.ulFileLength == 0 && (ulOwnPassBits & step.usBit) != 0) {
            UPDATE_REPORT("the package carries no %s image, nothing installed.\n", step.pszImage);
            return -1;
        }
        if (stEntry.ulFileLength == 0) continue;
        bInstalls = true;
        if (UPDATE_CheckFlashFit(layout.astImage[step.deviceSlot].pszDevice, PartSizeOf(step),
                                 layout.ulFlashType, stEntry.ulFileLength,
                                 stEntry.ulFlashOffset) != 0) {
            UPDATE_REPORT("the package's %s image cannot be written, nothing installed.\n",
                          step.pszImage);
            return -1;
        }
    }
    // The customisation archive is a component of its own.
    if ((ulPassBits & UPDATE_TYPE_OEM) != 0 &&
        EntryAt(pstLoadInfo, ProgramIndex() + 6).ulFileLength != 0)
        bInstalls = true;
    if (!asked.empty() && !bInstalls) {
        UPDATE_REPORT("the package carries none of the images asked for (%s), nothing installed.\n",
                      asked.c_str());
        return -1;
    }
    return 0;
}

}  // namespace upd

int UPDATE_CheckTableFit(const UPDATE_FLASH_LAYOUT_S* pstLayout, const UPDATE_PART_INFO_S* pstRows,
                         const UPDATE_FILE_STRUCT_S* pstFileStruct, uint32_t ulFileCount,
                         char* pszWhy, size_t ulWhySize) {
    for (const ComponentStep& step : kSteps) {
        const UPDATE_IMAGE_LOC_S& stEntrySlot = pstLayout->astImage[step.entrySlot];
        if (step.usBit == UPDATE_TYPE_CONFIG || stEntrySlot.pszDevice == nullptr ||
            pstLayout->astImage[step.deviceSlot].pszDevice == nullptr) {
            continue;
        }
        const UPDATE_FILE_STRUCT_S* pstEntry =
            UPDATE_GetFileEntry(pstFileStruct, ulFileCount, stEntrySlot.ulFileIndex);
        upd::FlashFit stFit{};
        if (pstEntry == nullptr || pstEntry->ulFileLength == 0 ||
            !upd::TableFit(pstLayout->ulFlashType, pstRows, step.ulPartRow, &stFit)) {
            continue;
        }
        char szWhy[256];
        if (upd::CheckFit(stFit, pstEntry->ulFlashOffset, pstEntry->ulFileLength, szWhy,
                          sizeof szWhy) != 0) {
            (void)upd::FormatText(pszWhy, ulWhySize, "position %u, %s: %s", stEntrySlot.ulFileIndex,
                                  step.pszImage, szWhy);
            return -1;
        }
    }
    return 0;
}

namespace upd {

bool ApplyCustomisation(const UPDATE_LOAD_INFO_S* pstLoadInfo, int* piResult) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    const char* pszBin = pstLoadInfo->pszBinFile;
    constexpr const char* kLogo = "bootlogo_non.gz";
    char szLogoPath[512];
    (void)FormatText(szLogoPath, sizeof szLogoPath, "%s/%s", "/tmp", kLogo);  // fits
    const UPDATE_FILE_STRUCT_S stLogo =
        EntryAt(pstLoadInfo, layout.astImage[UPDATE_IMG_LOGO_NON].ulFileIndex);
    int iRet = 0;
    if (stLogo.ulFileLength == 0) {
        // An empty file would replace the logo the device shows.
        UPDATE_LOG("the package carries no boot logo, the logo is left as it is.\n");
    } else {
        iRet = UPDATE_UnpackFile(pszBin, stLogo.ulFileOffset, stLogo.ulFileLength, szLogoPath);
        if (iRet != 0) {
            UPDATE_LOG("update unpack custom file failed.\n");
            *piResult = iRet;
            return false;
        }
        char szCmd[512];
        (void)FormatText(szCmd, sizeof szCmd, "flash_tool w %s", szLogoPath);  // fits
        iRet = UPDATE_SystemStatus(szCmd);
        if (iRet != 0) {
            UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", kLogo);
            *piResult = iRet;
            return false;
        }
    }
    UPDATE_LOG("update custom file.\n");
    const UPDATE_FILE_STRUCT_S stCustom = EntryAt(pstLoadInfo, ProgramIndex() + 6);
    iRet =
        UPDATE_UnpackFile(pszBin, stCustom.ulFileOffset, stCustom.ulFileLength, "/tmp/custom.zip");
    if (iRet != 0) {
        UPDATE_LOG("update unpack custom file failed.\n");
        *piResult = iRet;
        return false;
    }
    UPDATE_LOG("update UPDATE_LoadCustom.\n");
    iRet = UPDATE_LoadCustom("/tmp/custom.zip");
    if (iRet != 0) {
        UPDATE_LOG("load custom failed.\n");
        *piResult = iRet;
    }
    return true;
}

}  // namespace upd
