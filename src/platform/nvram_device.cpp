/*
 * Opens the driver anew for each request; the descriptor's owner restores errno after closing, so
 * a failed ioctl's errno survives.
 */
#include "platform/nvram_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "platform/unique_fd.h"

namespace upd {

NvramAnswer NvramRequest(unsigned long ulRequest, void* pRecord) {
    const UniqueFd fd(::open(UPDATE_NVRAM_DEVICE, O_RDWR));
    if (!fd) return {false, -1};
    return {true, ::ioctl(fd.get(), ulRequest, pRecord)};
}

}  // namespace upd
