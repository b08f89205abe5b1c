#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "device_reports.h"
#include "plat_sleep.h"
#include "unique_fd.h"

namespace {

constexpr unsigned kRebootDelays[] = {6, 2, 1};

}  // namespace

void UPDATE_Reboot() {
    // init is asked three times, with pauses, to shut the system down in
    // order; the trigger below restarts the device should that not happen.
    for (const unsigned delay : kRebootDelays) {
        upd::PLAT_Sleep(delay);
        ::sync();
        (void)::kill(1, SIGTERM);  // nothing to do about a refusal here
    }
    const upd::UniqueFd trigger(::open("/proc/rmc/test", O_WRONLY));
    if (!trigger) return;
    const ssize_t written = ::write(trigger.get(), "r", 1);
    (void)written;  // the device is going down either way
}
