#include "package/package_fetch.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "package/http_download.h"
#include "package/package_auth.h"
#include "package/package_format.h"
#include "platform/command_runner.h"
#include "platform/fd_io.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kFetchAttempts = 3;
constexpr unsigned kFetchPauseSeconds = 1;
bool IsTftp(uint16_t usTransType) {
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_TFTP_ALIAS;
}

// The client's error output goes to the update log, so that its own words
// about a failure are kept.
std::string GetCommand(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                       const std::string& password, const char* pszRemoteName,
                       const char* pszLocal) {
    std::string cmd = "mkdir -p /tmp;";
    const std::string local = upd::ShellWord(pszLocal);
    if (IsTftp(usTransType)) {
        // Get mode, remote name, local file, server, then the block size.
        cmd += "tftp -g -r " + upd::ShellQuote(pszRemoteName) + " -l " + local + " " +
               upd::ShellQuote(pszRemote) + " -b 8192";
    } else {
        cmd += "ftpget -u " + upd::ShellQuote(pszUser) + " -p " + password + " " +
               upd::ShellQuote(pszRemote) + " " + local + " " + upd::ShellQuote(pszRemoteName);
    }
    // Where the log cannot take it, the redirection alone would fail the
    // fetch: the run goes on without the client's words, as without a log.
    return upd::LogAppendable() ? cmd + " 2>>" UPDATE_LOG_PATH : cmd;
}

}  // namespace

bool UPDATE_TransFetchesIntoTmp(uint16_t usTransType) {
    return IsTftp(usTransType) || usTransType == UPDATE_TRANS_FTP;
}

void UPDATE_GetBinFileName(const UPDATE_PARA_S* pstPara, char* pszFetchName, char* pszBinFile) {
    if (pstPara->PathFlag == 1) {
        // Cut at 511 characters, as the buffer holds.  The name is a tool's
        // operand (ftpget's remote file, the source of the copy to "/tmp").
        upd::CopyText(pszFetchName, UPDATE_FETCH_NAME_LEN,
                      upd::PathOperand(pstPara->path) + "/" + UPDATE_PKG_FILE_NAME);
        upd::CopyText(
            pszBinFile, UPDATE_FETCH_NAME_LEN,
            UPDATE_TransFetchesIntoTmp(pstPara->TransType) ? UPDATE_TMP_PACKAGE : pszFetchName);
        return;
    }
    upd::CopyText(
        pszFetchName, UPDATE_FETCH_NAME_LEN,
        pstPara->TransType == UPDATE_TRANS_MYCLOUD ? UPDATE_TMP_PACKAGE : UPDATE_PKG_FILE_NAME);
    upd::CopyText(pszBinFile, UPDATE_FETCH_NAME_LEN, UPDATE_TMP_PACKAGE);
}

int UPDATE_ComposeGetCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                         const char* pszPassword, const char* pszRemoteName, const char* pszLocal,
                         char* pszCmd) {
    pszCmd[0] = '\0';
    if (!UPDATE_TransFetchesIntoTmp(usTransType)) return 0;
    const std::string cmd = GetCommand(usTransType, pszRemote, pszUser,
                                       upd::ShellQuote(pszPassword), pszRemoteName, pszLocal);
    // A cut command would fetch something else, or nothing.
    if (!upd::CopyText(pszCmd, UPDATE_FETCH_NAME_LEN, cmd)) {
        pszCmd[0] = '\0';
        UPDATE_REPORT("fetch command too long (%zu characters)\n", cmd.size());
        return -1;
    }
    return 0;
}

std::string UPDATE_MaskedGetCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                                const char* pszRemoteName, const char* pszLocal) {
    return GetCommand(usTransType, pszRemote, pszUser, upd::kPasswordMask, pszRemoteName, pszLocal);
}

int UPDATE_RunGetCmd(const char* pszCmd) {
    for (int i = 0; i < kFetchAttempts; ++i) {
        if (UPDATE_System(pszCmd) == 0) return 0;
        upd::PLAT_Sleep(kFetchPauseSeconds);
    }
    return -1;
}

int UPDATE_GetFetchCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                       const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                       char* pszCmd) {
    pszCmd[0] = '\0';
    if (usTransType == UPDATE_TRANS_MYCLOUD) {
        const int iRet = UPDATE_HttpDownload(pszUrl);
        if (iRet != 0) UPDATE_REPORT("download version failed.\n");
        return iRet;
    }
    return UPDATE_ComposeGetCmd(usTransType, pszRemote, pszUser, pszPassword, pszFetchName,
                                UPDATE_TMP_PACKAGE, pszCmd);
}

int UPDATE_FetchBinFile(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                        const char* pszPassword, const char* pszFetchName, const char* pszUrl) {
    char szCmd[UPDATE_FETCH_NAME_LEN];
    const int iRet = UPDATE_GetFetchCmd(usTransType, pszRemote, pszUser, pszPassword, pszFetchName,
                                        pszUrl, szCmd);
    if (iRet != 0) {
        UPDATE_REPORT("Get remote bin file failed.\n");
        return iRet;
    }
    const bool bFetch = UPDATE_TransFetchesIntoTmp(usTransType);
    if (bFetch) {
        UPDATE_REPORT("loading Program.bin....\n");
        UPDATE_LOG("loading cmd: %s\n", UPDATE_MaskedGetCmd(usTransType, pszRemote, pszUser,
                                                            pszFetchName, UPDATE_TMP_PACKAGE)
                                            .c_str());
        if (UPDATE_RunGetCmd(szCmd) != 0) {
            UPDATE_REPORT("load bin file failed! please try again!\n");
            return -1;
        }
        UPDATE_REPORT("done!\n");
    }
    // Before anything reads the package: on a device with a trusted key
    // only a package that key signed is in place.
    return UPDATE_AuthenticateFile(usTransType, pszRemote, pszUser, pszPassword, pszFetchName,
                                   pszUrl, bFetch ? UPDATE_TMP_PACKAGE : pszFetchName);
}

int UPDATE_GetBinVersion(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                         const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                         char* pszHead, char* pszCompatList) {
    const int iRet =
        UPDATE_FetchBinFile(usTransType, pszRemote, pszUser, pszPassword, pszFetchName, pszUrl);
    if (iRet != 0) {
        UPDATE_REPORT("Get remote bin file failed.\n");
        return iRet;
    }
    const char* pszFile =
        UPDATE_TransFetchesIntoTmp(usTransType) ? UPDATE_TMP_PACKAGE : pszFetchName;
    UPDATE_LOG("open file:%s\n", pszFile);
    const upd::UniqueFd fd(::open(pszFile, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        UPDATE_REPORT("Get version failed (error %s)\n", std::strerror(errno));
        return -1;
    }
    if (upd::ReadFully(fd.get(), pszHead, UPDATE_PKG_HEAD_SIZE) < 0 ||
        upd::ReadFully(fd.get(), pszCompatList, UPDATE_PKG_COMPAT_SIZE) < 0) {
        UPDATE_REPORT("Read version file failed!\n");
        return -1;
    }
    // Either block may fill its buffer with no terminator.
    UPDATE_LOG("read head:%.*s, compatlist: %.*s\n", static_cast<int>(UPDATE_PKG_HEAD_SIZE),
               pszHead, static_cast<int>(UPDATE_PKG_COMPAT_SIZE), pszCompatList);
    return 0;
}
