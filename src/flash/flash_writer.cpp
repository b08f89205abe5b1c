#include "flash_writer.h"

#include <cstring>
#include <string>

#include "command_runner.h"
#include "flash_layout.h"
#include "plat_sleep.h"
#include "platform_probes.h"
#include "text_util.h"
#include "update_log.h"
#include "update_nvram.h"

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

int UPDATE_WriteFlashFile(const char* pszDevice, const char* pszFile, uint32_t ulPartSize,
                          uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLength,
                          uint32_t ulFlashOffset) {
    return Write(Writer::kSingle,
                 {pszDevice, pszFile, ulPartSize, ulFileOffset, ulFileLength, ulFlashOffset},
                 ulFlashType);
}
