// The handover of a pass to the updater that the package carries.
#include <unistd.h>

#include <string>

#include "install/install_steps.h"
#include "package/carried_updater.h"
#include "package/package_sig.h"
#include "package/request_encode.h"
#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kRelocated = "/tmp/Program.bin";

// A signature beside the package goes along, for the carried updater's own
// check on a device with a trusted key.  Returns 0 or the copy's result.
int RelocateSignature(const char* pszBinFile) {
    const std::string sig = std::string(pszBinFile) + UPDATE_SIG_SUFFIX;
    if (::access(sig.c_str(), F_OK) != 0) return 0;
    char szCmd[512];
    const std::string from = upd::ShellQuote(sig);
    const std::string to = std::string(kRelocated) + UPDATE_SIG_SUFFIX;
    const bool bComposed =
        upd::FormatText(szCmd, sizeof szCmd, "cp -f %s %s", from.c_str(), to.c_str());
    const int iRet = bComposed ? UPDATE_System(szCmd) : -1;  // a cut line is never run
    if (iRet != 0) UPDATE_LOG("relocate cmd %s failed.\n", szCmd);
    return iRet;
}

// The directory the carried updater installs from: the package's own, or
// "/tmp" after copying a package that lies on flash.  Returns 0 or the result
// that ends the pass.
int PackageDir(const char* pszBinFile, char (&szDir)[512]) {
    if (UPDATE_NeedRelocate(pszBinFile) != 1) return UPDATE_GetPkgDir(pszBinFile, szDir, 512);
    UPDATE_REPORT("update relocate %s -> %s\n", pszBinFile, kRelocated);
    char szCmd[512];
    const std::string from = upd::ShellQuote(pszBinFile);
    const bool bComposed =
        upd::FormatText(szCmd, sizeof szCmd, "cp -f %s %s", from.c_str(), kRelocated);
    const int iRet = bComposed ? UPDATE_System(szCmd) : -1;  // a cut line is never run
    if (iRet != 0) {
        UPDATE_LOG("relocate cmd %s failed.\n", szCmd);
        return iRet;
    }
    (void)upd::CopyText(szDir, "/tmp");
    return RelocateSignature(pszBinFile);
}

}  // namespace

namespace upd {

StepResult HandOver(const UPDATE_LOAD_INFO_S* pstLoadInfo, UPDATE_LINK_INFO_S* pstLinkInfo) {
    if (pstLoadInfo->bHandOver == 0) return GoOn();
    const UPDATE_FILE_STRUCT_S stUpdater = CarriedUpdater(pstLoadInfo);
    const char* pszBinFile = pstLoadInfo->pszBinFile;
    const int iUnpack = UPDATE_UnpackUpdater(&stUpdater, pszBinFile);
    if (iUnpack != 0) return End(iUnpack);

    const auto usType =
        static_cast<uint16_t>(pstLoadInfo->ulUpdateType & ~uint32_t{UPDATE_TYPE_HANDOVER});
    szUpdatePara[0] = '\0';
    if (UPDATE_EncodeType(usType, 0, szUpdatePara, sizeof szUpdatePara) != 0 ||
        UPDATE_EncodeOptions(pstLoadInfo->pstPara->ForceFlag, 0, szUpdatePara,
                             sizeof szUpdatePara) != 0) {
        UPDATE_REPORT("encode words for the carried updater failed.\n");
        return End(-1);
    }
    UPDATE_REPORT("after encode, szUpdatePara: %s\n", szUpdatePara);

    char szDir[512];
    const int iDir = PackageDir(pszBinFile, szDir);
    if (iDir != 0) return End(iDir);
    if (!FormatText(pstLinkInfo->szLinkName, sizeof pstLinkInfo->szLinkName, "%s/ln%s", szDir,
                    pstLoadInfo->pszImageName) ||
        !FormatText(pstLinkInfo->szBinName, sizeof pstLinkInfo->szBinName, "%s/%s", szDir,
                    UPDATE_PKG_FILE_NAME)) {
        UPDATE_REPORT("update package directory %s too long.\n", szDir);
        return End(-1);
    }
    // A name left by an earlier run keeps the package reachable already.
    if (::access(pstLinkInfo->szLinkName, F_OK) != 0) {
        if (UPDATE_LinkBinFile(pstLinkInfo) != 0) return End(-1);
        pstLinkInfo->bLinked = 1;
    }
    UPDATE_SetRate(20);
    return End(UPDATE_LaunchUpdate(szDir, szUpdatePara));
}

}  // namespace upd
