#include "self_exe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

int UPDATE_ReadSelfExe(char* pszPath, size_t ulSize) {
    const ssize_t n = ulSize == 0 ? -1 : ::readlink("/proc/self/exe", pszPath, ulSize);
    if (n < 0 || static_cast<size_t>(n) >= ulSize) {
        // readlink cuts a long target without saying so; a full buffer means cut.
        if (n >= 0) errno = ENAMETOOLONG;
        UPDATE_REPORT("read update link failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    pszPath[n] = '\0';
    return 0;
}
