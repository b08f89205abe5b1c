/*
 * Turns single read and write calls into transfers that continue after signals and short counts,
 * advancing through the buffer by the bytes already moved.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace upd {

ssize_t ReadSome(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ssize_t ReadFully(int fd, void* buf, size_t n) {
    auto* const at = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ReadSome(fd, at + done, n - done);
        if (got < 0) return -1;
        // End of file is no error: the count below n tells the caller.
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t WriteFully(int fd, const void* buf, size_t n) {
    const auto* const at = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, at + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        // After partial progress the count hides the failure: 300 of 512 bytes out returns 300, so
        // callers must compare the result with n.
        if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        // A device that takes nothing more would otherwise be asked forever.
        if (put == 0) break;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace upd
