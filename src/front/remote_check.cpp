/*
 * Decides whether a request's server address can be used: transports that need no server pass at
 * once, an empty address gets the usage text, and other text is scanned character by character for
 * the dotted form.
 */
#include <cstddef>

#include "front/update_args.h"
#include "front/usage.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kMaxGroupDigits = 3;
constexpr int kDots = 3;

bool NeedsServer(uint16_t usTransType) {
    return usTransType != UPDATE_TRANS_LOCAL && usTransType != UPDATE_TRANS_WEB &&
           usTransType != UPDATE_TRANS_MYCLOUD;
}

}  // namespace

int UPDATE_CheckRemote(const UPDATE_PARA_S* pstPara) {
    if (!NeedsServer(pstPara->TransType)) return 0;
    if (pstPara->remote[0] == '\0') {
        UPDATE_PrintUsage();
        return -1;
    }
    if (UPDATE_CheckIpAddr(pstPara->remote) != 0) {
        UPDATE_REPORT("invalid remote address: %s\n", pstPara->remote);
        return -1;
    }
    return 0;
}

// The form only: a group such as 999 passes.
int UPDATE_CheckIpAddr(const char* pszAddr) {
    int iDots = 0;
    size_t ulDigits = 0;
    for (const char* p = pszAddr; *p != '\0'; ++p) {
        if (*p == '.') {
            // A dot closes a group, so an empty group fails here: in "1..2.3" the second dot finds
            // ulDigits at 0.
            if (ulDigits == 0 || ulDigits > kMaxGroupDigits) {
                UPDATE_REPORT("ip address  error(j)\n");
                return -1;
            }
            ++iDots;
            ulDigits = 0;
        } else if (*p >= '0' && *p <= '9') {
            ++ulDigits;
        } else {
            return -1;
        }
    }
    // No dot follows the last group, so it is checked after the loop: "1.2.3." has three dots but
    // ends with ulDigits at 0.
    if (iDots != kDots || ulDigits == 0 || ulDigits > kMaxGroupDigits) {
        UPDATE_REPORT("ip address  error(i)\n");
        return -1;
    }
    return 0;
}
