/*
 * Brings a package into place and reads its identity. The names are settled first, since the later
 * steps take the fetch name as given. Reading the version runs the fetch, which builds and runs a
 * command or downloads directly, and ends with authentication; only after that are the head and
 * board list read. A failure at any step ends the chain, and its code is handed up unchanged.
 */
#include "package/package_fetch.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "package/http_download.h"
#include "package/package_auth.h"
#include "package/package_format.h"
#include "platform/fd_io.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

}  // namespace

void UPDATE_GetBinFileName(const UPDATE_PARA_S* pstPara, char* pszFetchName, char* pszBinFile) {
    if (pstPara->PathFlag == 1) {
        // Cut at 511 characters, as the buffer holds.  The name is a tool's
        // operand (ftpget's remote file, the source of the copy to "/tmp").
        upd::CopyText(pszFetchName, UPDATE_FETCH_NAME_LEN,
                      upd::PathOperand(pstPara->path) + "/" + UPDATE_PKG_FILE_NAME);
        // A transport that fetches leaves the package in "/tmp" whatever the path says; for the
        // others the file stays where the path names it, so both names are the same.
        upd::CopyText(
            pszBinFile, UPDATE_FETCH_NAME_LEN,
            UPDATE_TransFetchesIntoTmp(pstPara->TransType) ? UPDATE_TMP_PACKAGE : pszFetchName);
        return;
    }
    // For UPDATE_TRANS_MYCLOUD both names become the "/tmp" file, so later steps open the same
    // file whichever of the two they choose. Other transports ask for the bare "Program.bin".
    upd::CopyText(
        pszFetchName, UPDATE_FETCH_NAME_LEN,
        pstPara->TransType == UPDATE_TRANS_MYCLOUD ? UPDATE_TMP_PACKAGE : UPDATE_PKG_FILE_NAME);
    upd::CopyText(pszBinFile, UPDATE_FETCH_NAME_LEN, UPDATE_TMP_PACKAGE);
}

int UPDATE_GetFetchCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                       const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                       char* pszCmd) {
    // Emptied first, because the download branch returns without composing anything and the
    // caller's buffer would otherwise hold stray bytes.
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
    // Passed on as it came, so that the caller can still tell a download's 2 or 4 from -1.
    if (iRet != 0) {
        UPDATE_REPORT("Get remote bin file failed.\n");
        return iRet;
    }
    // Decides both whether a command is run and which local file is authenticated.
    const bool bFetch = UPDATE_TransFetchesIntoTmp(usTransType);
    if (bFetch) {
        UPDATE_REPORT("loading Program.bin....\n");
        // szCmd holds the real password, so the logged text is composed separately from arguments
        // that leave it out.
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
    // Must make the same choice as UPDATE_FetchBinFile, so that the path opened is the one that
    // was authenticated.
    const char* pszFile =
        UPDATE_TransFetchesIntoTmp(usTransType) ? UPDATE_TMP_PACKAGE : pszFetchName;
    UPDATE_LOG("open file:%s\n", pszFile);
    const upd::UniqueFd fd(::open(pszFile, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        UPDATE_REPORT("Get version failed (error %s)\n", std::strerror(errno));
        return -1;
    }
    // The board list directly follows the head, so the second read needs no seek, but the order
    // matters. Only a negative result fails: a 300-byte file gives 256 head bytes and 44 of the
    // list, the rest staying as the caller zeroed it.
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
