#include "flash/flash_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "flash/flash_fit.h"
#include "flash/flash_layout.h"
#include "platform/command_runner.h"
#include "platform/mtd_access.h"
#include "platform/plat_sleep.h"
#include "platform/platform_probes.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"
#include "platform/update_nvram.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kWriteAttempts = 10;
constexpr const char* kClearConfig = "rm -rf /var/runtime/*";

enum class Writer { kPackage, kSingle };

// What the writer knows about the component and the running system.
struct Target {
    Writer writer;
    bool bConfig;
    bool bProgramLike;
    bool bBootLoader;
    bool bUbiVolume;
    bool bProgramWrite;  // NAND: write the bytes as they are ("-o")
    bool bBootFlag;      // NAND: boot loader or UBI volume through their own tools
    bool bNoFlashFs;     // the kernel command line names no yaffs2, jffs2, squashfs
    bool bRuntimeOnUbi;  // "/var/runtime" is the UBI volume ubi1_0
};

struct Region {
    const char* pszDevice;
    const char* pszFile;
    uint32_t ulPartSize;
    uint32_t ulFileOffset;
    uint32_t ulFileLength;
    uint32_t ulFlashOffset;
};

bool IsSlotDevice(const char* pszDevice, UPDATE_IMG_SLOT_E slot) {
    if (g_pstFlashLayout == nullptr) return false;
    const char* pszSlot = g_pstFlashLayout->astImage[slot].pszDevice;
    return pszSlot != nullptr && std::strcmp(pszSlot, pszDevice) == 0;
}

Target Classify(Writer writer, const char* pszDevice) {
    Target t{};
    t.writer = writer;
    t.bConfig = IsSlotDevice(pszDevice, UPDATE_IMG_CONFIG);
    t.bProgramLike =
        IsSlotDevice(pszDevice, UPDATE_IMG_PROGRAM) || IsSlotDevice(pszDevice, UPDATE_IMG_ACTIVEX);
    t.bBootLoader = IsSlotDevice(pszDevice, UPDATE_IMG_UBOOT);
    t.bUbiVolume = IsSlotDevice(pszDevice, UPDATE_IMG_TVCONFIG);
    if (writer == Writer::kSingle) {
        t.bProgramWrite = t.bProgramLike;
        return t;
    }
    const bool bYaffs2 = UPDATE_CmdlineHasYaffs2() == 0;
    const bool bJffs2 = UPDATE_CmdlineHasJffs2() == 0;
    const bool bSquashfs = UPDATE_CmdlineHasSquashfs() == 0;
    t.bRuntimeOnUbi = UPDATE_RuntimeOnUbi() == 0;
    const bool bExt4 = UPDATE_CmdlineHasExt4() == 0;
    t.bNoFlashFs = !bYaffs2 && !bJffs2 && !bSquashfs;
    t.bProgramWrite = bYaffs2 && t.bProgramLike;
    t.bBootFlag = t.bNoFlashFs && !bExt4 && (t.bBootLoader || t.bUbiVolume);
    return t;
}

// The partition row of the layout slot whose device is pszDevice, or
// UPDATE_PART_ROWS.
uint32_t PartRowOf(const char* pszDevice) {
    for (uint32_t slot = 0; slot < UPDATE_IMG_BUTT; ++slot) {
        const uint32_t ulRow = UPDATE_SLOT_PART_ROW[slot];
        if (ulRow != UPDATE_PART_ROWS &&
            IsSlotDevice(pszDevice, static_cast<UPDATE_IMG_SLOT_E>(slot)))
            return ulRow;
    }
    return UPDATE_PART_ROWS;
}

int RefuseErase(const char* pszDevice, const char* pszWhy) {
    UPDATE_REPORT("update %s: %s, nothing erased.\n", pszDevice, pszWhy);
    return -1;
}

// The image fits where the write puts it.  0, or -1 after the report.
int ProveFit(const Target& t, const Region& r, uint32_t ulFlashType) {
    if (t.bConfig) return 0;  // only cleared: its image is never read
    upd::FlashFit stFit{};
    char szWhy[256];
    const bool bNodeOwnOffsets = ulFlashType == UPDATE_FLASH_NOR && t.writer == Writer::kSingle;
    if (ulFlashType != UPDATE_FLASH_NOR && ulFlashType != UPDATE_FLASH_EMMC && t.bBootFlag &&
        t.bUbiVolume) {
        stFit = {0, r.ulPartSize, false, 0, 0};  // a volume, not the raw partition
    } else if ((ulFlashType != UPDATE_FLASH_NOR && ulFlashType != UPDATE_FLASH_EMMC) ||
               bNodeOwnOffsets) {
        // The device itself says how much it holds, and which blocks the
        // NAND tools will pass over.
        upd::MtdSpace stSpace{};
        if (upd::MtdQuerySpace(r.pszDevice, &stSpace) != 0) {
            (void)upd::FormatText(szWhy, sizeof szWhy, "its size cannot be read (%s)",
                                  std::strerror(errno));
            return RefuseErase(r.pszDevice, szWhy);
        }
        const bool bWholePages = !bNodeOwnOffsets && t.bProgramWrite && !t.bBootFlag;
        stFit = {0, stSpace.ullSize, bNodeOwnOffsets, bNodeOwnOffsets ? 0 : stSpace.ullBadBytes,
                 bWholePages ? stSpace.ulWriteSize : 0};
    } else if (g_pstFlashLayout == nullptr ||
               !upd::TableFit(ulFlashType, g_pstFlashLayout->pstPartTable, PartRowOf(r.pszDevice),
                              &stFit)) {
        return RefuseErase(r.pszDevice, "it is no partition of the board's table");
    }
    if (upd::CheckFit(stFit, r.ulFlashOffset, r.ulFileLength, szWhy, sizeof szWhy) != 0)
        return RefuseErase(r.pszDevice, szWhy);
    return 0;
}

// The tool can be given the image file and read the region from it.  0, or
// -1 after the report.
int ProveImage(const Target& t, const Region& r, uint32_t ulFlashType) {
    if (t.bConfig) return 0;
    // The NAND and NOR commands are split at blanks without a shell.
    if (ulFlashType != UPDATE_FLASH_EMMC && !upd::IsExecWord(r.pszFile)) {
        UPDATE_REPORT(
            "image file %s is no single word of at most 63 characters, nothing "
            "written.\n",
            r.pszFile);
        return -1;
    }
    const upd::UniqueFd fd(::open(r.pszFile, O_RDONLY | O_CLOEXEC));
    struct stat stFile {};
    if (!fd || ::fstat(fd.get(), &stFile) != 0 || !S_ISREG(stFile.st_mode)) {
        UPDATE_REPORT("image file %s cannot be read, nothing written.\n", r.pszFile);
        return -1;
    }
    if (r.ulFileLength == 0) {
        UPDATE_REPORT("image file %s is empty, nothing written.\n", r.pszFile);
        return -1;
    }
    const uint64_t ullEnd = uint64_t{r.ulFileOffset} + r.ulFileLength;
    if (ullEnd > static_cast<uint64_t>(stFile.st_size)) {
        UPDATE_REPORT(
            "image file %s of %lld bytes holds no image of %u bytes at %u, nothing "
            "written.\n",
            r.pszFile, static_cast<long long>(stFile.st_size), r.ulFileLength, r.ulFileOffset);
        return -1;
    }
    return 0;
}

const char* Busybox(const Target& t) {
    return t.writer == Writer::kPackage ? "/tmp/busybox" : "/bin/busybox";
}

int WriteOver() {
    UPDATE_REPORT("Write flash over.\n");
    return 0;
}

// Runs the write command until it succeeds, at most kWriteAttempts times with
// a pause between attempts.  Returns 0, or -1 after the final report.
int RunWithRetries(const char* pszCmd, bool bNor) {
    for (int k = 0; k < kWriteAttempts; ++k) {
        const int iRet = UPDATE_ExecCmd(pszCmd);
        if (iRet == 0) return 0;
        if (bNor) {
            UPDATE_REPORT("NOR flash write failed[%d] error [%d]\n", k, iRet);
        } else {
            UPDATE_REPORT("NAND flash write failed[%d].\n", k);
        }
        if (k == kWriteAttempts - 1) break;
        upd::PLAT_Sleep(1);
    }
    if (bNor) {
        UPDATE_REPORT("NOR flash write final failed.\n");
    } else {
        UPDATE_REPORT("NAND flash write final failed.\n");
    }
    return -1;
}

int WriteNor(const Target& t, const Region& r) {
    char szCmd[512];
    if (t.bConfig) {
        // The runner searches no command path, so the single writer's erase
        // names the device's busybox, as its NAND erase does.
        (void)upd::FormatText(szCmd, sizeof szCmd, "%s flash_eraseall %s", Busybox(t), r.pszDevice);
    } else {
        // The package writer addresses the whole chip with chip offsets.
        const char* pszTarget = t.writer == Writer::kPackage ? "/dev/mtd0" : r.pszDevice;
        (void)upd::FormatText(szCmd, sizeof szCmd, "%s flashcp -g %lu -l %lu -o %lu %s %s",
                              Busybox(t), static_cast<unsigned long>(r.ulFileOffset),
                              static_cast<unsigned long>(r.ulFileLength),
                              static_cast<unsigned long>(r.ulFlashOffset), r.pszFile, pszTarget);
    }
    // A command cut at the buffer holds a word too long for the runner, so
    // every attempt is refused before a tool starts.
    UPDATE_REPORT("%s\n", szCmd);
    return RunWithRetries(szCmd, true) == 0 ? WriteOver() : -1;
}

int WriteEmmc(const Target& t, const Region& r) {
    char szCmd[512];
    bool bComposed = true;
    if (t.bConfig) {
        (void)upd::CopyText(szCmd, kClearConfig);
    } else {
        const std::string file = upd::ShellQuote(r.pszFile);
        bComposed = upd::FormatText(
            szCmd, sizeof szCmd,
            t.bProgramLike ? "/var/cmdtmp/mmcwrite %s ext4 0x%x 0x%x 0x%x 0x%x"
                           : "/var/cmdtmp/mmcwrite %s 0x%x 0x%x 0x%x 0x%x",
            file.c_str(), r.ulFileOffset, r.ulFileLength, r.ulFlashOffset, r.ulPartSize);
    }
    if (t.writer == Writer::kPackage) {
        UPDATE_REPORT("update CMD :%s\n", szCmd);
    } else {
        UPDATE_REPORT("update CMD is %s\n", szCmd);
    }
    // A cut shell command is never run: its quoting may be broken.
    if (!bComposed || UPDATE_System(szCmd) != 0) {
        UPDATE_REPORT("update %s failed!\n", r.pszDevice);
        return -1;
    }
    // Only the write counts; the flushes are best effort.
    (void)UPDATE_System("sync");
    (void)UPDATE_System("sync");
    (void)UPDATE_System("echo 1 > /proc/sys/vm/drop_caches");
    return WriteOver();
}

int WriteNand(const Target& t, const Region& r) {
    if (t.writer == Writer::kPackage && t.bConfig && (t.bRuntimeOnUbi || t.bNoFlashFs)) {
        // The configuration is a mounted file system here, not raw flash.
        (void)UPDATE_System(kClearConfig);  // best effort: a leftover file stops no update
        UPDATE_REPORT("rm -rf /var/runtime/*.\n");
        return 0;
    }
    char szCmd[512];
    (void)upd::FormatText(szCmd, sizeof szCmd, "%s flash_eraseall %s", Busybox(t), r.pszDevice);
    UPDATE_REPORT("%s\n", szCmd);
    const int iErase = UPDATE_ExecCmd(szCmd);
    if (iErase != 0) {
        UPDATE_LOG("Erase flash failed, err=%d\n", iErase);
        UPDATE_REPORT("Erase flash failed.\n");
        return iErase;
    }
    if (t.bConfig) return WriteOver();  // left erased: the configuration starts empty

    const auto ulOff = static_cast<unsigned long>(r.ulFileOffset);
    const auto ulLen = static_cast<unsigned long>(r.ulFileLength);
    if (t.bBootFlag && t.bBootLoader) {
        (void)upd::FormatText(szCmd, sizeof szCmd, "/usr/sbin/nandwrite_mboot -g %lu -l %lu -m %s",
                              ulOff, ulLen, r.pszFile);
        UPDATE_PRINT("MTD_BOOTLOAD");
    } else if (t.bBootFlag && t.bUbiVolume) {
        (void)upd::FormatText(szCmd, sizeof szCmd,
                              "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip %lu -s %lu %s", ulOff,
                              ulLen, r.pszFile);
        UPDATE_PRINT("MTD_BOOTLOAD");
    } else if (t.bProgramWrite) {
        (void)upd::FormatText(szCmd, sizeof szCmd, "/usr/sbin/nandwrite -o %s -g %lu -l %lu -m %s",
                              r.pszDevice, ulOff, ulLen, r.pszFile);
        if (t.writer == Writer::kPackage) UPDATE_PRINT("MTD_PROGRAM");
    } else {
        (void)upd::FormatText(szCmd, sizeof szCmd, "/usr/sbin/nandwrite -p %s -g %lu -l %lu -m %s",
                              r.pszDevice, ulOff, ulLen, r.pszFile);
    }
    UPDATE_REPORT("%s\n", szCmd);
    if (RunWithRetries(szCmd, false) != 0) return -1;
    if (t.writer == Writer::kPackage && t.bNoFlashFs && t.bUbiVolume) {
        NVRAM_ENV_S stEnv{};
        (void)upd::CopyText(stEnv.szName, "sync_mmap");
        (void)upd::CopyText(stEnv.szValue, "1");
        (void)SetEnvToFlash(&stEnv);  // the volume is in place whether or not the mark is
    }
    return WriteOver();
}

int Write(Writer writer, const Region& r, uint32_t ulFlashType) {
    const Target t = Classify(writer, r.pszDevice);
    // Every write below starts with an erase: prove first that it can end.
    if (ProveImage(t, r, ulFlashType) != 0 || ProveFit(t, r, ulFlashType) != 0) return -1;
    UPDATE_REPORT("Begin write flash, mtd:%s\n", r.pszDevice);
    if (ulFlashType == UPDATE_FLASH_NOR) return WriteNor(t, r);
    if (ulFlashType == UPDATE_FLASH_EMMC) return WriteEmmc(t, r);
    return WriteNand(t, r);
}

}  // namespace

int UPDATE_WriteFlash(const char* pszDevice, const char* pszFile, uint32_t ulPartSize,
                      uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLength,
                      uint32_t ulFlashOffset) {
    return Write(Writer::kPackage,
                 {pszDevice, pszFile, ulPartSize, ulFileOffset, ulFileLength, ulFlashOffset},
                 ulFlashType);
}

int UPDATE_CheckFlashFit(const char* pszDevice, uint32_t ulPartSize, uint32_t ulFlashType,
                         uint32_t ulFileLength, uint32_t ulFlashOffset) {
    return ProveFit(Classify(Writer::kPackage, pszDevice),
                    {pszDevice, "", ulPartSize, 0, ulFileLength, ulFlashOffset}, ulFlashType);
}

int UPDATE_WriteFlashFile(const char* pszDevice, const char* pszFile, uint32_t ulPartSize,
                          uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLength,
                          uint32_t ulFlashOffset) {
    return Write(Writer::kSingle,
                 {pszDevice, pszFile, ulPartSize, ulFileOffset, ulFileLength, ulFlashOffset},
                 ulFlashType);
}
