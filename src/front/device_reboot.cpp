#include <csignal>

#include "front/device_reports.h"
#include "platform/device_power.h"
#include "platform/plat_sleep.h"

namespace {

constexpr unsigned kRebootDelays[] = {6, 2, 1};

}  // namespace

void UPDATE_Reboot() {
    // init is asked three times, with pauses, to shut the system down in
    // order; the trigger below restarts the device should that not happen.
    for (const unsigned delay : kRebootDelays) {
        upd::PLAT_Sleep(delay);
        upd::SyncFileSystems();
        (void)upd::SignalInit(SIGTERM);  // nothing to do about a refusal here
    }
    (void)upd::TriggerRestart();  // the device is going down either way
}
