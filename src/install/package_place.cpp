// Where the package lies, and its second name for a handover.
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/install_steps.h"
#include "install/update_install.h"
#include "platform/update_log.h"

namespace {

// The records of the hand-over's second name for the package.
constexpr const char* kNamesModule = "update_comm";

constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kRamfsMagic = 0x858458f6;

}  // namespace

// A statfs failure also gives 0, so the result alone does not tell an unreadable path from one on
// another filesystem; UPDATE_NeedRelocate then asks for a copy.
int UPDATE_IsRamFs(const char* pszPath) {
    constexpr const char* kLogModule = "update";
    struct statfs stFs {};
    if (::statfs(pszPath, &stFs) != 0) {
        UPDATE_REPORT("update check fs of file %s error %s.\n", pszPath, std::strerror(errno));
        return 0;
    }
    // Where f_type is a signed 32-bit field, the ramfs value 0x858458f6 arrives negative; the cast
    // to an unsigned type of that width restores it for the comparison and the %lx print.
    const auto ulType = static_cast<unsigned long>(stFs.f_type);
    if (ulType == kTmpfsMagic || ulType == kRamfsMagic) return 1;
    UPDATE_REPORT("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath, ulType,
                  kTmpfsMagic, kRamfsMagic);
    return 0;
}

int UPDATE_NeedRelocate(const char* pszPath) {
    // Only this exact spelling skips the filesystem check; "/tmp/./Program.bin" still goes through
    // statfs.
    if (std::strcmp(pszPath, "/tmp/Program.bin") == 0) return 0;
    return UPDATE_IsRamFs(pszPath) == 1 ? 0 : 1;
}

int UPDATE_LinkBinFile(const UPDATE_LINK_INFO_S* pstLinkInfo) {
    constexpr const char* kLogModule = kNamesModule;
    // link fails when szLinkName already exists or the names lie on different filesystems. bLinked
    // is left to the caller, and UPDATE_InstallPass restores the name only when it is set.
    if (::link(pstLinkInfo->szBinName, pstLinkInfo->szLinkName) != 0) {
        UPDATE_REPORT("failed to create hard link %s for %s, error %s\n", pstLinkInfo->szLinkName,
                      pstLinkInfo->szBinName, std::strerror(errno));
        return -1;
    }
    UPDATE_LOG("create hard link %s success\n", pstLinkInfo->szLinkName);
    return 0;
}

namespace upd {

int RestoreBinName(const UPDATE_LINK_INFO_S* pstLinkInfo) {
    constexpr const char* kLogModule = kNamesModule;
    struct stat stLink {};
    struct stat stBin {};
    // Inode numbers are unique only within one filesystem, so the device must match too. If either
    // name cannot be examined, bSame is false and rename decides the result.
    const bool bSame = ::lstat(pstLinkInfo->szLinkName, &stLink) == 0 &&
                       ::lstat(pstLinkInfo->szBinName, &stBin) == 0 &&
                       stLink.st_dev == stBin.st_dev && stLink.st_ino == stBin.st_ino;
    const int iRet = bSame ? ::unlink(pstLinkInfo->szLinkName)
                           : std::rename(pstLinkInfo->szLinkName, pstLinkInfo->szBinName);
    if (iRet != 0) {
        // Read before the first report, since the logging calls may change errno.
        const char* pszError = std::strerror(errno);
        for (int i = 0; i < 2; ++i) {
            UPDATE_LOG("failed to rename %s to %s, error: %s\n", pstLinkInfo->szLinkName,
                       pstLinkInfo->szBinName, pszError);
        }
        UPDATE_PRINT("failed to rename %s to %s, error: %s\n", pstLinkInfo->szLinkName,
                     pstLinkInfo->szBinName, pszError);
    }
    return iRet;
}

}  // namespace upd
