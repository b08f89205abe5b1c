/*
 * Decides whether a package may be installed on this device. The device's version file is read
 * first, then the package head is split, the board is checked and last the versions are compared.
 * On the way the global version context is filled, and it stays filled even when the package is
 * then refused.
 */
#include "package/update_version.h"
#include "package/ver_cmp.h"
#include "platform/platform_probes.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

}  // namespace

UPDATE_VERSION_INFO_S g_stVersionInfo{};

void UPDATE_ResetVersionInfo() {
    g_stVersionInfo = UPDATE_VERSION_INFO_S{};
}

// Both pszHead and pszCompatList are split in place, so the caller's texts are altered afterwards.
int UPDATE_CheckUpdateValid(uint16_t uForceFlag, char* pszHead, char* pszCompatList,
                            uint32_t* puCrcNum) {
    char szPubVersion[129] = {};
    char szNewVersion[129] = {};
    char szInnerVersion[129] = {};
    char szBuildDate[11] = {};
    char szBuildTime[12] = {};
    // On this failure the version context and *puCrcNum are left untouched.
    if (UPDATE_ReadVersionFile(szPubVersion, szNewVersion, szInnerVersion, szBuildDate,
                               szBuildTime) != 0) {
        UPDATE_LOG("get Currentversion failed!\n");
        return -2;
    }
    upd::CopyText(g_stVersionInfo.szLocalPubVersion, szPubVersion);
    upd::CopyText(g_stVersionInfo.szLocalNewVersion, szNewVersion);
    upd::CopyText(g_stVersionInfo.szLocalInnerVersion, szInnerVersion);

    upd::VersionHead stHead;
    upd::SplitVersionHead(pszHead, &stHead);
    upd::CopyText(g_stVersionInfo.szImagePubVersion, stHead.szPubVersion);
    // A head with fewer than four fields has no checksum, and *puCrcNum keeps the caller's value.
    if (stHead.iFields >= 4) {
        *puCrcNum = upd::CrcSumValue(stHead.szCrcSum);
        UPDATE_LOG("crcSum:%s, *puCrcNum:%u\n", stHead.szCrcSum, *puCrcNum);
    }

    char szBoardType[129] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);  // "Unknown" stays when it cannot be read
    if (UPDATE_CheckBoardCompat(pszCompatList, szBoardType) != 0) return -3;

    // A forced update skips only the version order, never the board check.
    if (uForceFlag == 1) return 0;

    UPDATE_LOG(
        "BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: "
        "%s, \nImage PubVersion: %s\n",
        szBoardType, szInnerVersion, stHead.szInnerVersion, szPubVersion, stHead.szPubVersion);
    // Only a result of 1 lets the package through; an equal version is refused like an older one,
    // with the same -2 as an unreadable version file.
    if (ver_cmp_Compare(stHead.szPubVersion, szPubVersion) == 1) return 0;
    UPDATE_REPORT("Local version bigger than or equal as update version, not need update!\n");
    return -2;
}
