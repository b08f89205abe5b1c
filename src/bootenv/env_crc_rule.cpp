// Whether an update that carries a boot loader re-seals the environment
// copies: only on the two product baselines whose boot loaders changed the
// region size, and not on the boards that kept their own boot loader.
#include <array>
#include <cstring>
#include <string_view>

#include "bootenv/env_rules.h"
#include "bootenv/env_store.h"
#include "package/update_version.h"
#include "platform/platform_probes.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

constexpr size_t kProbeLen = 128;
constexpr size_t kBaselineLen = 15;
constexpr std::array<std::string_view, 2> kBaselines = {"KWTDM614J207S05", "KWTDX614J105S19"};
constexpr std::array<std::string_view, 2> kExcludedBoards = {"QMX-T410-K08@32-L",
                                                             "QMX-T410-K08@64-L"};

bool OnBaseline(const char* pszInnerVersion) {
    const std::string_view prefix(pszInnerVersion, strnlen(pszInnerVersion, kBaselineLen));
    for (const std::string_view base : kBaselines)
        if (prefix == base) return true;
    return false;
}

bool Excluded(const char* pszBoardType) {
    for (const std::string_view board : kExcludedBoards)
        if (board == pszBoardType) return true;
    return false;
}

// Boot loader revisions such as "UB57.01" below 58 read the old region size.
bool RevisionBelow58(const char* pszUbootRev) {
    if (strnlen(pszUbootRev, 2) < 2) return true;
    return std::string_view(pszUbootRev + 2, strnlen(pszUbootRev + 2, 2)) < "58";
}

}  // namespace

int update_nvram_NeedUpdateEnvCrc() {
    char szUbootRev[kProbeLen] = {};
    char szBoardType[kProbeLen] = "Unknown";
    // A failed probe leaves "Unknown", which the rule then judges.
    (void)UPDATE_GetUbootRev(szUbootRev);
    (void)UPDATE_GetBoardType(szBoardType);

    if (!OnBaseline(g_stVersionInfo.szLocalInnerVersion)) return 0;
    if (Excluded(szBoardType)) return 0;
    if (!upd::PubVersionAtLeast2215(g_stVersionInfo.szImagePubVersion)) {
        UPDATE_REPORT("Image need to update env\n");
        return 1;
    }
    if (RevisionBelow58(szUbootRev)) {
        UPDATE_REPORT("Local need to update env\n");
        return 1;
    }
    return 0;
}
