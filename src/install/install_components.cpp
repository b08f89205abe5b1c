// The component steps of a pass, the remount of the configuration area and
// the customisation step.
#include <array>
#include <functional>
#include <iterator>
#include <string>

#include "bootenv/env_rules.h"
#include "custom/update_custom.h"
#include "flash/flash_components.h"
#include "flash/flash_fit.h"
#include "flash/flash_writer.h"
#include "install/install_steps.h"
#include "package/package_format.h"
#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/platform_probes.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

// What the installation does around each component's write.
struct ComponentStep {
    // Held by reference because the assertion below compares addresses: a step has to name the
    // very entry of UPDATE_COMPONENTS, and a copy with equal contents would not pass.
    const UPDATE_COMPONENT_S& component;
    const char* pszAnnounce;
    int iProgress;           // set after its place in the order; -1: none
    const char* pszFailLog;  // a failed write ends the pass; nullptr: it goes on
};

// clang-format off
constexpr ComponentStep kSteps[] = {
    {*UPDATE_FindComponent(UPDATE_TYPE_KERNEL),   "update uImage......\n",                 60, "update uImage failed.\n"  },
    {*UPDATE_FindComponent(UPDATE_TYPE_PROGRAM),  "update program......\n",                65, "update program failed.\n" },
    {*UPDATE_FindComponent(UPDATE_TYPE_TVCONFIG), "update tvconfig......\n",               70, "update tvconfig failed.\n"},
    {*UPDATE_FindComponent(UPDATE_TYPE_ACTIVEX),  "update web oem activex & logo......\n", 80, nullptr                   },
    {*UPDATE_FindComponent(UPDATE_TYPE_UBOOT),    "loading u-boot.bin....\n",              85, "update uboot failed.\n"   },
    {*UPDATE_FindComponent(UPDATE_TYPE_CONFIG),   "remount config mtd as read-only\n",     -1, nullptr                   },
};
// clang-format on
// Every component has its step, in the components' order.
static_assert([] {
    // Compared first, so that the index used in the loop stays inside both tables.
    if (std::size(kSteps) != std::size(UPDATE_COMPONENTS)) return false;
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        if (&kSteps[i].component != &UPDATE_COMPONENTS[i]) return false;
    }
    return true;
}());

constexpr const char* kRemountYaffs2 = "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime";
constexpr const char* kRemountJffs2 = "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime";

// Read-only, so that nothing writes the configuration while it is cleared.
void RemountConfigReadOnly() {
    // The first match wins, and the three Cmdline probes match on 0. With squashfs the jffs2
    // command is taken only if UPDATE_RuntimeOnUbi returns nonzero; otherwise pszCmd stays null
    // and no mount is attempted.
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
    // The two slots may differ: WriteStep takes the package position from the entry slot and the
    // target device from the device slot, so a component lacking either one is ruled out.
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    return layout.astImage[step.component.entrySlot].pszDevice != nullptr &&
           layout.astImage[step.component.deviceSlot].pszDevice != nullptr;
}

// CheckComponentWrites and WriteStep both take the partition size from here, so the fit is judged
// with the same limit the write later gets.
uint32_t PartSizeOf(const ComponentStep& step) {
    return static_cast<uint32_t>(
        g_pstFlashLayout->pstPartTable[UPDATE_ComponentPartRow(step.component)].ullSize);
}

// The boot loader between the re-seals of the two environment copies, so
// that whichever boot loader is on flash has a copy at its region size.
int WriteBootLoaderResealing(const std::function<int()>& write) {
    // Keeps the writer's own result apart from that of the re-sealing around it. A failed write is
    // returned unchanged, while a failure with iWrite still 0 comes from the environment copies
    // and becomes -1.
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

// Writes one component that WriteComponents has found on the board and, except for the
// configuration, present in the package. Returns 0 or the failure of the write or of the
// re-sealing; the caller decides whether that ends the pass.
int WriteStep(const ComponentStep& step, const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    UPDATE_REPORT("%s", step.pszAnnounce);
    // The remount has to come before the write below, which clears this area.
    if (step.component.usBit == UPDATE_TYPE_CONFIG) {
        RemountConfigReadOnly();
        UPDATE_REPORT("loading config....\n");
    }
    const UPDATE_FILE_STRUCT_S stEntry =
        upd::EntryAt(pstLoadInfo, layout.astImage[step.component.entrySlot].ulFileIndex);
    // Only the kernel's entry is reported; for the others the same line goes to the log. The
    // function is called through a pointer, so module and line number are passed by hand.
    const auto describe = step.component.usBit == UPDATE_TYPE_KERNEL ? &UPDATE_Report : &UPDATE_Log;
    describe(kLogModule, __LINE__,
             "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
             stEntry.szFileName, static_cast<int>(stEntry.ulFileLength),
             static_cast<int>(stEntry.ulFileOffset), static_cast<int>(stEntry.ulFlashOffset));
    // Captures by reference, which holds because the lambda runs before this call returns, either
    // directly or inside the re-sealing.
    const auto write = [&] {
        return UPDATE_WriteFlash(layout.astImage[step.component.deviceSlot].pszDevice,
                                 pstLoadInfo->pszBinFile, PartSizeOf(step), layout.ulFlashType,
                                 stEntry.ulFileOffset, stEntry.ulFileLength, stEntry.ulFlashOffset);
    };
    if (step.component.usBit != UPDATE_TYPE_UBOOT || pstLoadInfo->bResealEnv == 0) return write();
    return WriteBootLoaderResealing(write);
}

// The configuration step only erases; every other step writes its entry.
bool IsAbsent(const ComponentStep& step, const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    // Without this exception a package with no configuration entry would make the clearing look
    // like a missing image and skip it.
    if (step.component.usBit == UPDATE_TYPE_CONFIG) return false;
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    return upd::EntryAt(pstLoadInfo, layout.astImage[step.component.entrySlot].ulFileIndex)
               .ulFileLength == 0;
}

}  // namespace

namespace upd {

// Walks the steps in table order and acts on those whose bit the pass carries. The board test
// precedes the package test because the entry position means nothing for a component the board
// lacks. A step that is not on the board is logged and passed over without failing the pass.
StepResult WriteComponents(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
    const uint32_t ulUpdateType = pstLoadInfo->ulUpdateType;
    // Holds the result of the latest step written, and stays a plain go-on when no step writes.
    StepResult stResult = GoOn();
    for (const ComponentStep& step : kSteps) {
        if ((ulUpdateType & step.component.usBit) != 0 && !IsOnBoard(step)) {
            UPDATE_LOG("the board has no place for %s", step.pszAnnounce);
        } else if ((ulUpdateType & step.component.usBit) != 0 && IsAbsent(step, pstLoadInfo)) {
            // The writer would erase the partition and write nothing into it.
            if ((ulUpdateType & ~uint32_t{UPDATE_TYPE_HANDOVER}) == step.component.usBit) {
                // Reached when the missing image is all the pass was for: 0x0041 without the
                // handover bit 0x0040 leaves 0x0001, the kernel alone, so the pass fails. With
                // 0x0003 a missing kernel is only logged and the program is still written.
                UPDATE_REPORT("the package carries no %s image, nothing written.\n",
                              step.component.pszImage);
                return End(-1);
            }
            UPDATE_LOG("the package carries no %s image, its partition is left as it is.\n",
                       step.component.pszImage);
        } else if ((ulUpdateType & step.component.usBit) != 0) {
            const int iRet = WriteStep(step, pstLoadInfo);
            // A step without a fail text, such as the web files, lets the pass go on, and its
            // result is kept in stResult.
            if (iRet != 0 && step.pszFailLog != nullptr) {
                UPDATE_LOG("%s", step.pszFailLog);
                return End(iRet);
            }
            stResult = GoOnWith(iRet);
        }
        // Skipped steps set their rate too, so a kernel-only pass still moves through 60, 65, 70,
        // 80 and 85. A step that ends the pass returns before this line and leaves the rate where
        // it was.
        if (step.iProgress >= 0) UPDATE_SetRate(static_cast<uint32_t>(step.iProgress));
    }
    return stResult;
}

// Goes through the planned components without writing, so that a package that cannot be installed
// is refused while the flash is untouched. ulPassBits holds the bits of all passes, ulOwnPassBits
// those that get a pass to themselves. Returns 0 when the passes may start, otherwise -1 after
// reporting the reason.
int CheckComponentWrites(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulPassBits,
                         uint32_t ulOwnPassBits) {
    const UPDATE_FLASH_LAYOUT_S& layout = *g_pstFlashLayout;
    std::string asked;
    bool bInstalls = false;
    for (const ComponentStep& step : kSteps) {
        if ((ulPassBits & step.component.usBit) == 0 || !IsOnBoard(step)) continue;
        asked += (asked.empty() ? "" : ", ") + std::string(step.component.pszImage);
        if (step.component.usBit == UPDATE_TYPE_CONFIG) {
            bInstalls = true;  // cleared without an image
            continue;
        }
        const UPDATE_FILE_STRUCT_S stEntry =
            EntryAt(pstLoadInfo, layout.astImage[step.component.entrySlot].ulFileIndex);
        // Its pass would fail after the passes before it had written.
        if (stEntry.ulFileLength == 0 && (ulOwnPassBits & step.component.usBit) != 0) {
            UPDATE_REPORT("the package carries no %s image, nothing installed.\n",
                          step.component.pszImage);
            return -1;
        }
        // Here the image belongs to the "all" pass, which leaves the partition as it is. A missing
        // program is thus tolerated in a request for 0x00A3 that forms the "all" pass, but refused
        // above when 0x0002 is requested alone.
        if (stEntry.ulFileLength == 0) continue;
        bInstalls = true;
        // Device, partition size, flash type, length and offset are the values WriteStep hands to
        // the writer; a change to one call has to be made in the other.
        if (UPDATE_CheckFlashFit(layout.astImage[step.component.deviceSlot].pszDevice,
                                 PartSizeOf(step), layout.ulFlashType, stEntry.ulFileLength,
                                 stEntry.ulFlashOffset) != 0) {
            UPDATE_REPORT("the package's %s image cannot be written, nothing installed.\n",
                          step.component.pszImage);
            return -1;
        }
    }
    // The customisation archive is a component of its own.
    if ((ulPassBits & UPDATE_TYPE_OEM) != 0 &&
        EntryAt(pstLoadInfo, ProgramIndex() + UPDATE_PKG_OEM_AFTER_PROGRAM).ulFileLength != 0)
        bInstalls = true;
    // Bits without a step here, such as the customisation alone, leave the list empty and pass. A
    // request for components fails only if none has an image, no configuration is to be cleared
    // and no customisation archive is carried.
    if (!asked.empty() && !bInstalls) {
        UPDATE_REPORT("the package carries none of the images asked for (%s), nothing installed.\n",
                      asked.c_str());
        return -1;
    }
    return 0;
}

}  // namespace upd

namespace upd {

// Writes the boot logo first and then loads the customisation archive, both by way of files in
// /tmp. A logo that fails to unpack or write ends the step before the archive is touched.
StepResult ApplyCustomisation(const UPDATE_LOAD_INFO_S* pstLoadInfo) {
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
            return End(iRet);
        }
        char szCmd[512];
        (void)FormatText(szCmd, sizeof szCmd, "flash_tool w %s", szLogoPath);  // fits
        iRet = UPDATE_SystemStatus(szCmd);
        if (iRet != 0) {
            UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", kLogo);
            return End(iRet);
        }
    }
    UPDATE_LOG("update custom file.\n");
    // The archive has no slot in the board's layout; its entry is found by its distance from the
    // program's entry.
    const UPDATE_FILE_STRUCT_S stCustom =
        EntryAt(pstLoadInfo, ProgramIndex() + UPDATE_PKG_OEM_AFTER_PROGRAM);
    iRet =
        UPDATE_UnpackFile(pszBin, stCustom.ulFileOffset, stCustom.ulFileLength, "/tmp/custom.zip");
    if (iRet != 0) {
        UPDATE_LOG("update unpack custom file failed.\n");
        return End(iRet);
    }
    UPDATE_LOG("update UPDATE_LoadCustom.\n");
    iRet = UPDATE_LoadCustom("/tmp/custom.zip");
    // Unlike the failures above, a failed load does not end the pass; its result is carried along.
    if (iRet == 0) return GoOn();
    UPDATE_LOG("load custom failed.\n");
    return GoOnWith(iRet);
}

}  // namespace upd
