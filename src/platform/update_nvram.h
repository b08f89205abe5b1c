#pragma once
// The record and the two requests exchanged with the NVRAM driver, and the
// gets and sets on them that the boot-environment rules and the flash
// writer share.

#include <cstddef>

#include "platform/nvram_device.h"

constexpr size_t NVRAM_NAME_LEN = 64;
constexpr size_t NVRAM_VALUE_LEN = 5120;

// Layout shared with the driver: do not reorder or pad.
struct NVRAM_ENV_S {
    char szName[NVRAM_NAME_LEN];    // NUL-terminated, zero-filled to the end
    char szValue[NVRAM_VALUE_LEN];  // NUL-terminated
};
static_assert(sizeof(NVRAM_ENV_S) == 5184, "the NVRAM driver expects 5184 bytes");
static_assert(offsetof(NVRAM_ENV_S, szName) == 0, "szName starts the record");
static_assert(offsetof(NVRAM_ENV_S, szValue) == 64, "szValue follows the 64-byte name");

// Request numbers of the driver, both taking the record's address.
constexpr unsigned long NVRAM_IOC_GET = 0x40614;  // 263700: fills szValue for szName
constexpr unsigned long NVRAM_IOC_SET = 0x40615;  // 263701: stores szValue under szName

// Each call opens the device, issues one request and closes it again.
// Callers zero the whole record before copying the name (and value) in.
//
// Gets szName's value into szValue; on success szValue is terminated.
// Returns 0, or -2 (reported) when the device does not open or the request
// fails; a failed call leaves the record unchanged.
[[nodiscard]] int update_nvram_GetEnv(NVRAM_ENV_S* pstEnv);
// Stores szValue under szName.  Returns 0, or -2 (reported).
[[nodiscard]] int update_nvram_SetEnv(const NVRAM_ENV_S* pstEnv);
// The same set for the flash writer, which does not act on the result and
// keeps these messages out of the update log: returns 0, or -1 after a
// console message.
int SetEnvToFlash(const NVRAM_ENV_S* pstEnv);
