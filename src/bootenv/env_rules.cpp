// The environment rules are not built yet (a later change fills them): no
// rule asks for a re-seal, and the rewrites say so and fail.
#include "env_rules.h"

#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update_nvram";
}  // namespace

int update_nvram_NeedUpdateEnvCrc() {
    return 0;
}

int update_nvram_UpdateEnvCrc() {
    UPDATE_REPORT("Re-sealing the boot environment is not available in this build.\n");
    return -1;
}

int update_nvram_UpdateEnv(uint32_t /*ulMapType*/) {
    UPDATE_REPORT("Slave boot command fix-up is not available in this build.\n");
    return -1;
}
