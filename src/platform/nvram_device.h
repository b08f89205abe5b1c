#pragma once
// The device's NVRAM driver: every request to it goes through here.

#define UPDATE_NVRAM_DEVICE "/dev/hal_nvram"

namespace upd {

struct NvramAnswer {
    bool bOpened;  // false: the device did not open and no request was issued
    int iResult;   // the request's result; -1 when the device did not open
};

// Opens UPDATE_NVRAM_DEVICE read-write, issues one request with pRecord
// (the driver's record), and closes the device again.  errno is the failing
// step's.
[[nodiscard]] NvramAnswer NvramRequest(unsigned long ulRequest, void* pRecord);

}  // namespace upd
