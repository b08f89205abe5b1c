// The re-seal rule and the re-seal are not built yet (a later change fills
// them): no rule asks for a re-seal, and the re-seal says so and fails.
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
