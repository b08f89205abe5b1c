#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/unique_fd.h"

namespace {

constexpr const char* kLockPath = "/tmp/update.lock";
// Names the inherited descriptor for the relocated copy and the launched
// updater.  Only a process that shares the lock's open file itself can take
// the lock through it: a descriptor opened anew on the same file cannot.
constexpr const char* kLockFdVar = "UPDATE_RUN_LOCK_FD";

bool IsLockFile(int fd) {
    struct stat stFd {};
    struct stat stPath {};
    return ::fstat(fd, &stFd) == 0 && S_ISREG(stFd.st_mode) && ::lstat(kLockPath, &stPath) == 0 &&
           stFd.st_dev == stPath.st_dev && stFd.st_ino == stPath.st_ino;
}

bool HoldsInherited() {
    const char* pszFd = std::getenv(kLockFdVar);
    if (pszFd == nullptr || *pszFd == '\0') return false;
    char* pszEnd = nullptr;
    const long lFd = std::strtol(pszFd, &pszEnd, 10);
    if (*pszEnd != '\0' || lFd < 0 || lFd > 65535) return false;
    const int fd = static_cast<int>(lFd);
    return IsLockFile(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

namespace upd {

RunLock TakeRunLock() {
    if (HoldsInherited()) return RunLock::kHeld;
    // Without close-on-exec: the descriptor is how the run's own later
    // processes hold the lock.  A planted link or FIFO is not followed.
    UniqueFd fd(::open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd || !IsLockFile(fd.get())) return RunLock::kUnavailable;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? RunLock::kBusy : RunLock::kUnavailable;
    }
    // Unnamed, the lock would refuse the run's own relocated copy: let it go.
    if (::setenv(kLockFdVar, std::to_string(fd.get()).c_str(), 1) != 0) {
        return RunLock::kUnavailable;
    }
    (void)fd.release();  // held until the last process of the run ends
    return RunLock::kHeld;
}

}  // namespace upd
