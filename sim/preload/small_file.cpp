/*
 * Reads, replaces or appends to a file within one call that closes whatever descriptor it opened,
 * so calls share no state and need no order.
 */
#include "small_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "real_calls.h"

namespace devsim {

namespace {

// Keeps errno of the failing step across the clean-up.
void CloseKeepingErrno(int fd) {
    const int saved = errno;
    (void)REAL(close)(fd);  // nothing to do about a failing close of a read
    errno = saved;
}

}  // namespace

ssize_t ReadSmallFile(const char* path, char* buf, size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    const int fd = REAL(open)(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    // One byte is kept for the terminator, and a longer file is cut without an error: size 8 and a
    // 10-byte file return 7.
    while (got < size - 1) {
        const ssize_t n = REAL(read)(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buf[got] = '\0';
    CloseKeepingErrno(fd);
    return static_cast<ssize_t>(got);
}

int WriteSmallFile(const char* path, const char* data, size_t len) {
    char tmp[4200];
    // snprintf returns the uncut length, so 4200 or more means the name did not fit.
    if (snprintf(tmp, sizeof tmp, "%s.tmp%d", path, static_cast<int>(getpid())) >=
        static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = REAL(open)(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < len) {
        const ssize_t n = REAL(write)(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            CloseKeepingErrno(fd);
            (void)unlink(tmp);  // the write error is what the caller hears
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // Close may report a delayed write error, so it precedes the rename and path keeps its old
    // content on failure.
    if (REAL(close)(fd) != 0 || rename(tmp, path) != 0) {
        const int saved = errno;
        (void)unlink(tmp);  // as above
        errno = saved;
        return -1;
    }
    return 0;
}

int AppendLine(const char* path, const char* line, size_t len) {
    const int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // Not retried: the rest of a short write could land after another writer's line, so it fails,
    // though its bytes stay in the file.
    const ssize_t n = REAL(write)(fd, line, len);
    CloseKeepingErrno(fd);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

}  // namespace devsim
