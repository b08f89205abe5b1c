#include <cstring>
#include <string_view>

#include "install/update_worker.h"
#include "package/update_version.h"
#include "platform/command_runner.h"
#include "platform/plat_sleep.h"
#include "platform/update_log.h"

std::atomic<int> g_bServicesStopped{0};

void upd::ResetInstallState() {
    g_bServicesStopped = 0;
}

namespace {

constexpr const char* kLogModule = "update";

// Compared with the start of the local inner version.
constexpr std::string_view kModelBaselines[] = {"KWTDM614J207S05", "KWTDX614J105S19"};

// Two characters of a public version from uOffset on; a shorter version
// reads as NUL bytes there, which compare below every digit.
std::string_view Pair(const char* pszVersion, size_t uOffset, char (&szPair)[3]) {
    const size_t len = strnlen(pszVersion, sizeof g_stVersionInfo.szLocalPubVersion);
    szPair[0] = uOffset < len ? pszVersion[uOffset] : '\0';
    szPair[1] = uOffset + 1 < len ? pszVersion[uOffset + 1] : '\0';
    szPair[2] = '\0';
    return {szPair, 2};
}

// Release and patch of a public version above 29.30.
bool Above2930(const char* pszVersion) {
    char szR[3];
    char szP[3];
    const std::string_view r = Pair(pszVersion, 3, szR);
    const std::string_view p = Pair(pszVersion, 6, szP);
    return r > "29" || (r == "29" && p > "30");
}

}  // namespace

void UPDATE_StopServices() {
    g_bServicesStopped = 1;
    // A service that is not running only makes its command fail.
    (void)UPDATE_System("mt boardagent set smart stop");
    (void)UPDATE_System("killall daemon core;pg_ctl stop -D /var/fs_disk/database -m fast");
    upd::PLAT_Sleep(3);
    (void)UPDATE_System("killall postgres");
    upd::PLAT_Sleep(1);
}

void UPDATE_CopyModel() {
    (void)UPDATE_System("mkdir /var/fs_disk/model");  // it may exist already
    upd::PLAT_SleepMs(1);
    (void)UPDATE_System("cp /usr/bin/RatioB* /var/fs_disk/model/");
}

int UPDATE_NeedSlaveEnvRevert() {
    char szA[3];
    char szB[3];
    char szC[3];
    const bool bRevert = Pair(g_stVersionInfo.szLocalPubVersion, 1, szA) == "31" &&
                         Pair(g_stVersionInfo.szLocalPubVersion, 3, szB) >= "19" &&
                         Pair(g_stVersionInfo.szImagePubVersion, 3, szC) < "19";
    if (!bRevert) return 0;
    UPDATE_REPORT("\nneed to update slave uboot\n");
    return 1;
}

int UPDATE_NeedCopyModel() {
    const std::string_view inner(g_stVersionInfo.szLocalInnerVersion);
    bool bBaseline = false;
    for (const std::string_view base : kModelBaselines) bBaseline |= inner.starts_with(base);
    if (!bBaseline || Above2930(g_stVersionInfo.szLocalPubVersion)) return 0;
    if (!Above2930(g_stVersionInfo.szImagePubVersion)) return 0;
    UPDATE_REPORT("\nneed to cp Mmodel to 20G\n");
    return 1;
}
