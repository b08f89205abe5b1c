// The signature of a package downloaded over HTTP(S): the download fills
// this in; until then a device with a trusted key refuses such a package.

#include "package_auth.h"
#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_FetchSigHttp(const char* /*pszUrl*/, const char* pszSigFile) {
    UPDATE_REPORT("HTTP download of %s is not available in this build.\n", pszSigFile);
    return -1;
}
