/*
 * Flushes file systems, signals process 1 or triggers a board restart; no function here calls
 * another, so syncing first is the caller's job.
 */
#include "platform/device_power.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "platform/unique_fd.h"

namespace upd {

void SyncFileSystems() {
    ::sync();
}

int SignalInit(int sig) {
    return ::kill(1, sig);
}

int TriggerRestart() {
    const UniqueFd trigger(::open("/proc/rmc/test", O_WRONLY));
    if (!trigger) return -1;
    return ::write(trigger.get(), "r", 1) == 1 ? 0 : -1;
}

}  // namespace upd
