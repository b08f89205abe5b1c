/*
 * Has the slave's boot command checked and, where needed, corrected for the given memory map kind,
 * then reports success or failure.
 */
#include "bootenv/env_rules.h"
#include "bootenv/slave_bootcmd.h"
#include "platform/update_log.h"

namespace {
constexpr const char* kLogModule = "update_nvram";
}  // namespace

int update_nvram_UpdateEnv(uint8_t ucKind) {
    const int iRet = update_nvram_FixupSlaveCmdEnv4Hi3536(ucKind);
    if (iRet != 0) {
        UPDATE_REPORT("\nFailed to update main env\n");
        return iRet;
    }
    UPDATE_REPORT("\nsuccess to update env\n");
    return 0;
}
