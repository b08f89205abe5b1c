/*
 * Runs the reset of each of five rooms in turn and touches none of their variables itself.
 */
#include "install/run_state.h"

#include "custom/update_custom.h"
#include "flash/flash_layout.h"
#include "install/update_worker.h"
#include "package/package_state.h"
#include "platform/update_log.h"

void upd::ResetRunState() {
    ResetInstallState();
    ResetCustomState();
    ResetFlashState();
    ResetPackageState();
    ResetPlatformState();
}
