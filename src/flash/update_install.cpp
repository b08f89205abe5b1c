/*
 * Refuses every installation: it reports this and returns -1 without reading the load info.
 */
#include "update_install.h"

#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_UpdateAll(UPDATE_LOAD_INFO_S* /*pstLoadInfo*/) {
    UPDATE_REPORT("Installing a package is not available in this build.\n");
    return -1;
}
