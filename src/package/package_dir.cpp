// The directory a package lies in, taken from its path.

#include <string_view>

#include "package/package_format.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_GetPkgDir(const char* pszBinFile, char* pszDir, uint32_t ulSize) {
    if (ulSize <= 1) return -1;
    // The package is the path's last component: a directory whose name holds
    // "Program.bin" (/tmp/Program.bin.d/Program.bin) is not where it lies.
    const std::string_view path(pszBinFile);
    const std::string_view name(UPDATE_PKG_FILE_NAME);
    const bool bNamed = path.ends_with(name) &&
                        (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
    if (!bNamed) {
        UPDATE_REPORT("update invalid bin file %s (no %s).\n", pszBinFile, UPDATE_PKG_FILE_NAME);
        return -1;
    }
    const size_t n = path.size() - name.size();
    if (n >= ulSize) {
        UPDATE_REPORT("update invalid bin file %s (unexpected size %u, max %u).\n", pszBinFile,
                      static_cast<unsigned>(n), ulSize - 1);
        return -1;
    }
    const std::string_view dir = n == 0 ? std::string_view(".") : path.substr(0, n);
    (void)upd::CopyText(pszDir, ulSize, dir);  // never cut: n < ulSize
    return 0;
}
