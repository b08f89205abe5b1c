#include "process_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace upd {

int ReadSelfExe(char* pszPath, size_t ulSize) {
    if (ulSize == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const ssize_t n = ::readlink("/proc/self/exe", pszPath, ulSize);
    if (n < 0) return -1;
    // readlink does not say whether it cut the target: a full buffer may have.
    if (static_cast<size_t>(n) >= ulSize) {
        pszPath[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    pszPath[n] = '\0';
    return 0;
}

int ReplaceImage(const char* pszPath, char* const argv[]) {
    // Whatever waits in the output buffers would otherwise be lost.
    (void)std::fflush(nullptr);
    return ::execv(pszPath, argv);
}

}  // namespace upd
