// The slave boot command fix-up is not built yet (a later change fills it):
// it says so and fails.
#include "env_rules.h"

#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update_nvram";
}  // namespace

int update_nvram_UpdateEnv(uint32_t /*ulMapType*/) {
    UPDATE_REPORT("Slave boot command fix-up is not available in this build.\n");
    return -1;
}
