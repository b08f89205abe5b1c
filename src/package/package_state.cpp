/*
 * Puts the package code's global state back to its start, so one process can begin another run.
 */
#include "package/package_state.h"

#include <cstring>

#include "package/update_request.h"
#include "package/update_status.h"
#include "package/update_version.h"

void upd::ResetPackageState() {
    UPDATE_ResetStatus();
    UPDATE_ResetVersionInfo();
    std::memset(szUpdatePara, 0, sizeof szUpdatePara);
}
