#include <cerrno>
#include <cstring>

#include "platform/nvram_device.h"
#include "platform/update_log.h"
#include "platform/update_nvram.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

// A message operation; the attribute keeps the format checked through it.
typedef void (*TellFn)(const char* pszModule, int iLine, const char* pszFormat, ...)
    UPDATE_PRINTF_LIKE(3, 4);

enum class SetOutcome { kDone, kNoDevice, kRefused };

// The request of both sets, telling of a refusal through pfnTell.  The
// logged set takes only 0 as accepted, the flash writer's set any result
// that is not negative.
SetOutcome SetRequest(const NVRAM_ENV_S* pstEnv, bool bAnyNonNegative, TellFn pfnTell) {
    // The driver only reads the record of a set.
    const upd::NvramAnswer answer =
        upd::NvramRequest(NVRAM_IOC_SET, const_cast<NVRAM_ENV_S*>(pstEnv));
    if (!answer.bOpened) return SetOutcome::kNoDevice;
    if (bAnyNonNegative ? answer.iResult >= 0 : answer.iResult == 0) return SetOutcome::kDone;
    pfnTell(kLogModule, __LINE__, "Failed to set nvram value(%s) of %s, errno(%s)\n",
            pstEnv->szValue, pstEnv->szName, std::strerror(errno));
    return SetOutcome::kRefused;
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
    const SetOutcome outcome = SetRequest(pstEnv, false, &UPDATE_Report);
    if (outcome == SetOutcome::kNoDevice) UPDATE_REPORT("open %s\n", UPDATE_NVRAM_DEVICE);
    return outcome == SetOutcome::kDone ? 0 : -2;
}

int SetEnvToFlash(const NVRAM_ENV_S* pstEnv) {
    const SetOutcome outcome = SetRequest(pstEnv, true, &UPDATE_Print);
    if (outcome == SetOutcome::kNoDevice) {
        UPDATE_PRINT("open %s failed in %s at line %d\n", UPDATE_NVRAM_DEVICE, __func__, __LINE__);
    }
    return outcome == SetOutcome::kDone ? 0 : -1;
}
