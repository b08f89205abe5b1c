#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"
#include "update_log.h"
#include "update_nvram.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

upd::UniqueFd OpenNvram() {
    return upd::UniqueFd(::open(UPDATE_NVRAM_DEVICE, O_RDWR));
}

}  // namespace

int update_nvram_GetEnv(NVRAM_ENV_S* pstEnv) {
    const upd::UniqueFd fd = OpenNvram();
    if (!fd) {
        UPDATE_REPORT("open %s\n", UPDATE_NVRAM_DEVICE);
        return -2;
    }
    // The driver fills a copy, so that a failed request cannot leave a
    // half-written value in the caller's record.
    NVRAM_ENV_S stEnv;
    std::memcpy(&stEnv, pstEnv, sizeof stEnv);
    if (::ioctl(fd.get(), NVRAM_IOC_GET, &stEnv) != 0) {
        UPDATE_REPORT("Failed to get nvram value of %s, errno(%s)\n", pstEnv->szName,
                      std::strerror(errno));
        return -2;
    }
    // Callers read the value as a string even when the driver filled the
    // whole field.
    stEnv.szValue[NVRAM_VALUE_LEN - 1] = '\0';
    std::memcpy(pstEnv, &stEnv, sizeof stEnv);
    return 0;
}

int update_nvram_SetEnv(const NVRAM_ENV_S* pstEnv) {
    const upd::UniqueFd fd = OpenNvram();
    if (!fd) {
        UPDATE_REPORT("open %s\n", UPDATE_NVRAM_DEVICE);
        return -2;
    }
    if (::ioctl(fd.get(), NVRAM_IOC_SET, pstEnv) != 0) {
        UPDATE_REPORT("Failed to set nvram value(%s) of %s, errno(%s)\n", pstEnv->szValue,
                      pstEnv->szName, std::strerror(errno));
        return -2;
    }
    return 0;
}

int SetEnvToFlash(const NVRAM_ENV_S* pstEnv) {
    const upd::UniqueFd fd = OpenNvram();
    if (!fd) {
        UPDATE_PRINT("open %s failed in %s at line %d\n", UPDATE_NVRAM_DEVICE, __func__, __LINE__);
        return -1;
    }
    if (::ioctl(fd.get(), NVRAM_IOC_SET, pstEnv) < 0) {
        UPDATE_PRINT("Failed to set nvram value(%s) of %s, errno(%s)\n", pstEnv->szValue,
                     pstEnv->szName, std::strerror(errno));
        return -1;
    }
    return 0;
}
