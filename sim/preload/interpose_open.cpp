// The calls that make and close descriptors.  Opening a node never truncates
// its image (a device ignores O_TRUNC), and every descriptor number that may
// now refer to something else is forgotten by the node table.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd_nodes.h"
#include "preload_state.h"
#include "real_calls.h"

namespace devsim {
namespace {

// O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared: a plain O_DIRECTORY open
// passes no mode, and testing for any common bit would make the caller read an argument that is
// not there.
bool TakesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    if (Active() && (flags & O_TRUNC) != 0) {
        const int saved = errno;
        struct stat st;
        // Flags 0 makes the stat follow symbolic links, so a link to a node is recognised by its
        // target's device and inode. If the path does not exist yet, the stat fails and O_TRUNC
        // stays, which is harmless for a new file.
        if (REAL(fstatat)(dirfd, path, &st, 0) == 0 && NodeForId(st.st_dev, st.st_ino) != nullptr) {
            flags &= ~O_TRUNC;
        }
        // The probe may leave ENOENT behind for a file that the open below then creates; a
        // successful open must not change errno.
        errno = saved;
    }
    const int fd = REAL(openat)(dirfd, path, flags, mode);
    // The kernel reuses numbers, so this one may still be marked as "not a node" from an earlier
    // file. A failed open passes -1, which ForgetFd ignores.
    ForgetFd(fd);
    return fd;
}

}  // namespace
}  // namespace devsim

using devsim::ForgetFd;
using devsim::OpenAt;
using devsim::TakesMode;

// This has to be a macro, since va_start works only inside the variadic function itself. It
// declares mode in the caller's scope and leaves it 0 when the flags call for none.
#define DEVSIM_MODE_ARG(flags)     \
    mode_t mode = 0;               \
    if (TakesMode(flags)) {        \
        va_list ap;                \
        va_start(ap, flags);       \
        mode = va_arg(ap, mode_t); \
        va_end(ap);                \
    }

extern "C" {

DEVSIM_EXPORT int open(const char* path, int flags, ...) {
    DEVSIM_MODE_ARG(flags)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

DEVSIM_EXPORT int open64(const char* path, int flags, ...) {
    DEVSIM_MODE_ARG(flags)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

DEVSIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    DEVSIM_MODE_ARG(flags)
    return OpenAt(dirfd, path, flags, mode);
}

DEVSIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    DEVSIM_MODE_ARG(flags)
    return OpenAt(dirfd, path, flags, mode);
}

// The fortified forms, called without a mode.
DEVSIM_EXPORT int __open_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
DEVSIM_EXPORT int __open64_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0);
}
DEVSIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0);
}
DEVSIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0);
}

DEVSIM_EXPORT int creat(const char* path, mode_t mode) {
    // Going through OpenAt matters here: creat implies O_TRUNC, which is dropped when the path is
    // a node.
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

DEVSIM_EXPORT int creat64(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

DEVSIM_EXPORT int close(int fd) {
    const int r = REAL(close)(fd);
    // Forgetting follows the close, because a lookup in another thread could mark the number again
    // while it is still open. Forgetting too often costs just one more fstat.
    ForgetFd(fd);
    return r;
}

DEVSIM_EXPORT int dup(int fd) noexcept {
    const int r = REAL(dup)(fd);
    ForgetFd(r);
    return r;
}

DEVSIM_EXPORT int dup2(int fd, int fd2) noexcept {
    const int r = REAL(dup2)(fd, fd2);
    // fd2 is forgotten rather than r, so the entry is cleared even when the call fails; the next
    // use then checks it afresh.
    ForgetFd(fd2);
    return r;
}

DEVSIM_EXPORT int dup3(int fd, int fd2, int flags) noexcept {
    const int r = REAL(dup3)(fd, fd2, flags);
    ForgetFd(fd2);
    return r;
}

DEVSIM_EXPORT int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);  // as the C library reads it: int or pointer
    va_end(ap);
    const int r = REAL(fcntl)(fd, cmd, arg);
    // Other commands return flags or a status, not a descriptor number.
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) ForgetFd(r);
    return r;
}

DEVSIM_EXPORT int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int r = REAL(fcntl64)(fd, cmd, arg);
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) ForgetFd(r);
    return r;
}

DEVSIM_EXPORT int close_range(unsigned first, unsigned last, int flags) noexcept {
    const int r = REAL(close_range)(first, last, flags);
    // A last of ~0U is cheap, as ForgetFdRange stops at the end of its 4096-entry table.
    devsim::ForgetFdRange(first, last);
    return r;
}

DEVSIM_EXPORT void closefrom(int lowfd) noexcept {
    REAL(closefrom)(lowfd);
    if (lowfd >= 0) devsim::ForgetFdRange(static_cast<unsigned>(lowfd), ~0U);
}

}  // extern "C"
