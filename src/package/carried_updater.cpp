#include "package/carried_updater.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/command_runner.h"
#include "platform/fd_io.h"
#include "platform/platform_probes.h"
#include "platform/process_image.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kCarriedUpdater = "/tmp/busybox";
constexpr size_t kCmdLen = 512;

}  // namespace

int UPDATE_CheckPackageOrigin(const char* pszBinFile) {
    // Head and board list of the package in place, each terminated after
    // its block (a short file leaves the rest zero).
    char szHeadText[UPDATE_PKG_HEAD_SIZE + 1] = {};
    char szListText[UPDATE_PKG_COMPAT_SIZE + 1] = {};
    {
        const upd::UniqueFd fd(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
        if (!fd || upd::ReadFully(fd.get(), szHeadText, UPDATE_PKG_HEAD_SIZE) < 0 ||
            upd::ReadFully(fd.get(), szListText, UPDATE_PKG_COMPAT_SIZE) < 0) {
            UPDATE_REPORT("Get version failed (error %s)\n", std::strerror(errno));
            return -1;
        }
    }

    char szBoardType[129] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);  // "Unknown" stays when it cannot be read
    if (UPDATE_CheckBoardCompat(szListText, szBoardType) != 0) return -3;

    upd::VersionHead stHead;
    upd::SplitVersionHead(szHeadText, &stHead);
    const uint32_t ulCrc = stHead.iFields >= 4 ? upd::CrcSumValue(stHead.szCrcSum) : 0;
    if (UPDATE_CheckPkgCrc(ulCrc, pszBinFile) != 0) {
        UPDATE_REPORT("update check crc failed.\n");
        return -4;
    }
    return 0;
}

int UPDATE_UnpackUpdater(const UPDATE_FILE_STRUCT_S* pstEntry, const char* pszBinFile) {
    UPDATE_LOG("replace update ......\n");
    UPDATE_LOG("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
               pstEntry->szFileName, static_cast<int>(pstEntry->ulFileLength),
               static_cast<int>(pstEntry->ulFileOffset), pszBinFile);
    // Nothing of a package runs before it is known to be the one it says.
    int iRet = UPDATE_CheckPackageOrigin(pszBinFile);
    if (iRet != 0) return iRet;
    iRet = UPDATE_UnpackFile(pszBinFile, pstEntry->ulFileOffset, pstEntry->ulFileLength,
                             kCarriedUpdater);
    if (iRet != 0) {
        UPDATE_LOG("unpack update to %s failed.\n", kCarriedUpdater);
        return iRet;
    }
    // A shell would run a text as a script, and an empty or one-byte file
    // as nothing at all, successfully.  Left in place, the flash writer
    // would take it for the applets.
    if (!upd::IsProgramForThisMachine(kCarriedUpdater)) {
        UPDATE_REPORT("carried updater %.*s is not a program for this device.\n",
                      static_cast<int>(sizeof pstEntry->szFileName), pstEntry->szFileName);
        (void)std::remove(kCarriedUpdater);  // a later run unpacks or copies it again
        return -1;
    }
    return 0;
}

namespace {

std::string LaunchLine(const char* pszPkgDir, const char* pszWords) {
    // The words come in shell form already; the directory is an outside path.
    std::string cmd = std::string("chmod +x ") + kCarriedUpdater + ";" + kCarriedUpdater +
                      " update -local " + upd::ShellQuote(pszPkgDir);
    std::string_view words(pszWords);
    // The encoded words end in their blank; "-loop" follows after one.
    while (words.ends_with(' ')) words.remove_suffix(1);
    if (!words.empty()) cmd += " " + std::string(words);
    cmd += " -loop";
    return cmd;
}

}  // namespace

bool UPDATE_LaunchLineFits(const char* pszPkgDir, const char* pszWords) {
    return LaunchLine(pszPkgDir, pszWords).size() < kCmdLen;
}

int UPDATE_LaunchUpdate(const char* pszPkgDir, const char* pszWords) {
    const std::string cmd = LaunchLine(pszPkgDir, pszWords);
    if (cmd.size() >= kCmdLen) {
        // Cut, the line could lose a closing quote or the "-loop"; never run it.
        UPDATE_REPORT("Launch update cmd (%s) failed\n", cmd.c_str());
        return -1;
    }
    UPDATE_LOG("%s\n", cmd.c_str());
    UPDATE_REPORT("Launch update cmd (%s)\n", cmd.c_str());
    g_bCarriedRunning = true;
    const int iRet = UPDATE_System(cmd.c_str());
    g_bCarriedRunning = false;
    if (iRet != 0) UPDATE_REPORT("Launch update cmd (%s) failed\n", cmd.c_str());
    return iRet;
}
