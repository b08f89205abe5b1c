#include <cerrno>
#include <cstring>

#include "nvram_device.h"
#include "update_log.h"
#include "update_nvram.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

enum class SetOutcome { kDone, kNoDevice, kRefused };

// The request of both sets.  The logged set takes only 0 as accepted, the
// flash writer's set any result that is not negative.
SetOutcome SetRequest(const NVRAM_ENV_S* pstEnv, bool bAnyNonNegative) {
    // The driver only reads the record of a set.
    const upd::NvramAnswer answer =
        upd::NvramRequest(NVRAM_IOC_SET, const_cast<NVRAM_ENV_S*>(pstEnv));
    if (!answer.bOpened) return SetOutcome::kNoDevice;
    const bool bAccepted = bAnyNonNegative ? answer.iResult >= 0 : answer.iResult == 0;
    return bAccepted ? SetOutcome::kDone : SetOutcome::kRefused;
}

}  // namespace

int update_nvram_GetEnv(NVRAM_ENV_S* pstEnv) {
    // The driver fills a copy, so that a failed request cannot leave a
    // half-written value in the caller's record.
    NVRAM_ENV_S stEnv;
    std::memcpy(&stEnv, pstEnv, sizeof stEnv);
    const upd::NvramAnswer answer = upd::NvramRequest(NVRAM_IOC_GET, &stEnv);
    if (!answer.bOpened) {
        UPDATE_REPORT("open %s\n", UPDATE_NVRAM_DEVICE);
        return -2;
    }
    if (answer.iResult != 0) {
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
    switch (SetRequest(pstEnv, false)) {
        case SetOutcome::kDone:
            return 0;
        case SetOutcome::kNoDevice:
            UPDATE_REPORT("open %s\n", UPDATE_NVRAM_DEVICE);
            return -2;
        case SetOutcome::kRefused:
            break;
    }
    UPDATE_REPORT("Failed to set nvram value(%s) of %s, errno(%s)\n", pstEnv->szValue,
                  pstEnv->szName, std::strerror(errno));
    return -2;
}

int SetEnvToFlash(const NVRAM_ENV_S* pstEnv) {
    switch (SetRequest(pstEnv, true)) {
        case SetOutcome::kDone:
            return 0;
        case SetOutcome::kNoDevice:
            UPDATE_PRINT("open %s failed in %s at line %d\n", UPDATE_NVRAM_DEVICE, __func__,
                         __LINE__);
            return -1;
        case SetOutcome::kRefused:
            break;
    }
    UPDATE_PRINT("Failed to set nvram value(%s) of %s, errno(%s)\n", pstEnv->szValue,
                 pstEnv->szName, std::strerror(errno));
    return -1;
}
