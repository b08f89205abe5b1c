// The signature of a package downloaded over HTTP(S): the same address
// with ".sig" at the end of its path.

#include <string>

#include "package/http_download.h"
#include "package/package_auth.h"
#include "package/package_sig.h"

int UPDATE_FetchSigHttp(const char* pszUrl, const char* pszSigFile) {
    // Before a query or a fragment, so that the server is asked for the
    // signature and not the package again.
    std::string url(pszUrl);
    const size_t scheme = url.find("://");
    const size_t tail = url.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
    url.insert(tail == std::string::npos ? url.size() : tail, UPDATE_SIG_SUFFIX);
    return UPDATE_HttpGetSmallFile(url.c_str(), pszSigFile, UPDATE_SIG_MAX_SIZE);
}
