// The directory a package lies in, taken from its path.

#include <cstring>
#include <string_view>

#include "package_format.h"
#include "text_util.h"
#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_GetPkgDir(const char* pszBinFile, char* pszDir, uint32_t ulSize) {
    if (ulSize <= 1) return -1;
    const char* pszName = std::strstr(pszBinFile, UPDATE_PKG_FILE_NAME);
    if (pszName == nullptr) {
        UPDATE_REPORT("update invalid bin file %s (no %s).\n", pszBinFile, UPDATE_PKG_FILE_NAME);
        return -1;
    }
    const size_t n = static_cast<size_t>(pszName - pszBinFile);
    if (n >= ulSize) {
        UPDATE_REPORT("update invalid bin file %s (unexpected size %u, max %u).\n", pszBinFile,
                      static_cast<unsigned>(n), ulSize - 1);
        return -1;
    }
    const std::string_view dir = n == 0 ? std::string_view(".") : std::string_view(pszBinFile, n);
    (void)upd::CopyText(pszDir, ulSize, dir);  // never cut: n < ulSize
    return 0;
}
