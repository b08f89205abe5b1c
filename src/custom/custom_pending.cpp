// The customisation steps are not built yet: these bodies say so and fail,
// so that an installation goes on without them (a later change fills them).
#include "update_custom.h"
#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_LoadLanguageCfg() {
    // Log only: every installation calls it, and its result is not looked at.
    UPDATE_LOG("Carrying the language settings over is not available in this build.\n");
    return -1;
}

int UPDATE_LoadCustom(const char* /*pszZip*/) {
    UPDATE_REPORT("Applying a customisation archive is not available in this build.\n");
    return -1;
}
