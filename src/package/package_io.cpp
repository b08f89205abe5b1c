#include "package_io.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "package_format.h"

namespace upd {

std::unique_ptr<unsigned char[]> AllocPkgBuffer() {
    return std::unique_ptr<unsigned char[]>(
        new (std::nothrow) unsigned char[UPDATE_PKG_BUF_SIZE]());
}

ssize_t ReadSome(int fd, unsigned char* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ssize_t ReadFull(int fd, unsigned char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ReadSome(fd, buf + done, n - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int WriteAll(int fd, const unsigned char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, buf + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        done += static_cast<size_t>(put);
    }
    return 0;
}

}  // namespace upd
