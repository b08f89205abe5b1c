#include "carried_updater.h"

#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_UnpackUpdater(const UPDATE_FILE_STRUCT_S* /*pstEntry*/, const char* /*pszBinFile*/) {
    UPDATE_REPORT("Unpacking the carried updater is not available in this build.\n");
    return -1;
}

int UPDATE_LaunchUpdate(const char* /*pszPkgDir*/, const char* /*pszWords*/) {
    UPDATE_REPORT("Launching the carried updater is not available in this build.\n");
    return -1;
}
