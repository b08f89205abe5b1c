/*
 * Moves the running updater into /tmp, and hands a request with unknown words to the updater
 * carried inside the package. For such a handover, UPDATE_Relaunch checks the server, fetches the
 * package, finds the updater's entry in its file table, unpacks it and launches it with the
 * request encoded as words again. Each step needs the result of the one before, so the first
 * failure ends the sequence.
 */
#include "front/update_relaunch.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "flash/flash_layout.h"
#include "front/update_args.h"
#include "front/usage.h"
#include "package/carried_updater.h"
#include "package/package_fetch.h"
#include "package/package_format.h"
#include "package/request_encode.h"
#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/process_image.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kRelocated = "/tmp/memupdate";
constexpr const char* kCarried = "/tmp/busybox";
constexpr size_t kSelfLinkLen = 64;  // a target of at most 63 characters
constexpr uint16_t kLastTransType = 5;

const UPDATE_FILE_STRUCT_S* UpdaterEntry(const UPDATE_FILE_STRUCT_S* pstTable, uint32_t ulCount) {
    // Without a chosen layout the program image's index is unknown; the caller treats the null
    // result like a package whose updater entry has length 0.
    if (g_pstFlashLayout == nullptr) return nullptr;
    const uint32_t ulIndex = g_pstFlashLayout->astImage[UPDATE_IMG_PROGRAM].ulFileIndex +
                             UPDATE_PKG_UPDATER_AFTER_PROGRAM;
    return UPDATE_GetFileEntry(pstTable, ulCount, ulIndex);
}

}  // namespace

int RelocateUpdate(char* const argv[]) {
    constexpr const char* kLogModule = "update_comm";
    char szSelf[kSelfLinkLen];
    if (upd::ReadSelfExe(szSelf, sizeof szSelf) != 0) {
        UPDATE_REPORT("read update link failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    const std::string_view self(szSelf);
    // Once the image is replaced, the same words run again from /tmp and reach this test, which
    // stops a second copy. An updater running from the kCarried path also stays where it is.
    if (self == kRelocated || self == kCarried) return 0;

    const std::string cmd = "cp  -f " + upd::ShellQuote(self) + " " + kRelocated;
    const int iRet = UPDATE_System(cmd.c_str());
    if (iRet != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", cmd.c_str(), iRet);
        return iRet;
    }
    (void)upd::ReplaceImage(kRelocated, argv);  // returns only on failure
    UPDATE_LOG("failed to start progress %s \n", kRelocated);
    return -1;
}

void UPDATE_ReportUnknownWords(const char* pszUpdatePara) {
    constexpr const char* kLogModule = "update";
    std::string_view words(pszUpdatePara);
    while (words.ends_with(' ')) words.remove_suffix(1);
    // Empty, for example, when the only fault was a value-taking word standing last, such as "-u":
    // the parser does not append it, so there is no word to name.
    if (words.empty()) {
        UPDATE_PrintUsage();
        return;
    }
    // The trimmed blanks are still in the caller's text behind the view, so the precision is what
    // ends the printing.
    UPDATE_REPORT("unknown words: %.*s\n", static_cast<int>(words.size()), words.data());
}

int UPDATE_Relaunch(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara) {
    constexpr const char* kLogModule = "update";
    if (pstPara->TransType > kLastTransType) {
        UPDATE_PrintUsage();
        return -1;
    }
    // After a failed count check the request holds only the parser's defaults, TFTP and an empty
    // remote, so this call prints the usage text and the run ends before any fetch.
    int iRet = UPDATE_CheckRemote(pstPara);
    if (iRet != 0) return iRet;

    char szFetchName[UPDATE_FETCH_NAME_LEN];
    char szBinFile[UPDATE_FETCH_NAME_LEN];
    UPDATE_GetBinFileName(pstPara, szFetchName, szBinFile);
    iRet = UPDATE_FetchBinFile(pstPara->TransType, pstPara->remote, pstPara->user,
                               pstPara->password, szFetchName, pstPara->url);
    if (iRet != 0) {
        UPDATE_REPORT("Get File failed.\n");
        UPDATE_SetFailed(iRet);
        return iRet;
    }

    uint32_t ulCount = 0;
    const auto pstTable = UPDATE_ReadFileStruct(szBinFile, &ulCount);
    if (!pstTable) {
        UPDATE_REPORT("update failed! please try again!\n");
        UPDATE_SetFailed(-1);
        return -1;
    }
    const UPDATE_FILE_STRUCT_S* pstEntry = UpdaterEntry(pstTable.get(), ulCount);
    if (pstEntry == nullptr || pstEntry->ulFileLength == 0) {
        UPDATE_ReportUnknownWords(pszUpdatePara);
        UPDATE_REPORT("RelocateUpdate failed.\n");
        UPDATE_SetFailed(iRet);  // the fetch's 0: marked failed as -1
        return -1;
    }
    iRet = UPDATE_UnpackUpdater(pstEntry, szBinFile);
    if (iRet != 0) {
        UPDATE_REPORT("RelocateUpdate failed.\n");
        UPDATE_SetFailed(iRet);
        return iRet;
    }

    char szPkgDir[UPDATE_FETCH_NAME_LEN];
    iRet = UPDATE_GetPkgDir(szBinFile, szPkgDir, sizeof szPkgDir);
    if (iRet != 0) return iRet;
    // Must start as an empty text, since UPDATE_EncodePara appends behind whatever the buffer
    // already holds.
    char szWords[UPDATE_PARA_LEN] = {};
    // Words cut short would be a different request.
    if (UPDATE_EncodePara(pstPara, pszUpdatePara, szWords, sizeof szWords) != 0) {
        UPDATE_REPORT("relaunch words do not fit in %zu bytes\n", sizeof szWords);
        UPDATE_SetFailed(-1);
        return -1;
    }
    // A launched updater marks its own failures; a line that is never run
    // leaves that to this one.
    const bool bLaunched = UPDATE_LaunchLineFits(szPkgDir, szWords);
    iRet = UPDATE_LaunchUpdate(szPkgDir, szWords);
    if (!bLaunched) UPDATE_SetFailed(iRet);
    return iRet;
}
