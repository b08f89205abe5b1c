// Data transfer on nodes: reads and writes through the flash semantics, and
// the calls that would bypass them (mmap, in-kernel copies, truncation)
// answered as a character device answers them.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "fd_nodes.h"
#include "flash_io.h"
#include "preload_state.h"
#include "real_calls.h"

extern "C" {
// The C library's headers declare these only for fortified builds, so they are declared here for
// every build.
ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen);
ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t buflen);
ssize_t __pread64_chk(int fd, void* buf, size_t count, off64_t offset, size_t buflen);
}

namespace devsim {
namespace {

// A device without write_iter takes each iovec as its own write call.
template <typename Op>
ssize_t EachIovec(const iovec* iov, int iovcnt, Op op) {
    // Each iovec is checked and counted by op as a separate transfer. On NAND with a write unit of
    // 2048, iovecs of 1000 and 1048 bytes are therefore refused although they add up to 2048, and
    // each accepted one counts as an operation towards the power cut.
    if (iovcnt < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        // Empty iovecs never reach op, so a list of nothing but empty ones returns 0 without any
        // of its checks.
        if (iov[i].iov_len == 0) continue;
        const ssize_t n = op(iov[i]);
        // An error after some progress is reported as the progress: if 100 bytes succeed and the
        // next iovec fails, the result is 100, and the caller meets the error when it calls again
        // for the rest.
        if (n < 0) return total > 0 ? total : -1;
        total += n;
        // After a short transfer the next iovec must not start, or the bytes would no longer be
        // contiguous across the buffers. With 40 of 64 bytes moved, the call ends and 40 is added
        // to the total.
        if (static_cast<size_t>(n) < iov[i].iov_len) break;
    }
    return total;
}

// True (with errno EINVAL) when an in-kernel copy involves a node: a
// character device has no splice methods, and callers such as cp fall back
// to read and write on EINVAL.
bool RefuseCopy(int a, int b) {
    // One node at either end is enough. NodeForFd keeps errno, so a false result leaves it as it
    // was for the real call.
    if (NodeForFd(a) == nullptr && NodeForFd(b) == nullptr) return false;
    errno = EINVAL;
    return true;
}

// For the calls that take a path and so have no descriptor to look up. The stat follows symbolic
// links, as truncate does; when it fails the answer is nullptr with errno restored, and the real
// call reports its own error.
const Node* FlashNodeAt(const char* path) {
    if (!Active()) return nullptr;
    const int saved = errno;
    struct stat st;
    const Node* n = REAL(stat)(path, &st) == 0 ? NodeForId(st.st_dev, st.st_ino) : nullptr;
    errno = saved;
    return n;
}

}  // namespace
}  // namespace devsim

using devsim::Node;
using devsim::NodeForFd;

extern "C" {

DEVSIM_EXPORT ssize_t read(int fd, void* buf, size_t count) {
    // NodeRead and its siblings have no using declaration: they are found in devsim through their
    // Node argument. At the end of a node reads come up short: with size 4096 and position 4000, a
    // read of 200 returns 96 and the next one 0.
    if (const Node* n = NodeForFd(fd)) return NodeRead(*n, fd, buf, count);
    return REAL(read)(fd, buf, count);
}

DEVSIM_EXPORT ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
    if (count > buflen) return REAL(__read_chk)(fd, buf, count, buflen);  // aborts
    // Once the size is known to fit, the plain call takes over, so that nodes are handled in one
    // place.
    return read(fd, buf, count);
}

DEVSIM_EXPORT ssize_t write(int fd, const void* buf, size_t count) {
    // A write that crosses the end of a node is clipped to it, and one that starts at the end
    // fails with ENOSPC rather than returning 0.
    if (const Node* n = NodeForFd(fd)) return NodeWrite(*n, fd, buf, count);
    return REAL(write)(fd, buf, count);
}

DEVSIM_EXPORT ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    if (const Node* n = NodeForFd(fd)) return NodePread(*n, fd, buf, count, offset);
    return REAL(pread)(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
    if (const Node* n = NodeForFd(fd)) return NodePread(*n, fd, buf, count, offset);
    return REAL(pread64)(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t buflen) {
    if (count > buflen) return REAL(__pread_chk)(fd, buf, count, offset, buflen);  // aborts
    return pread(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t __pread64_chk(int fd, void* buf, size_t count, off64_t offset,
                                    size_t buflen) {
    if (count > buflen) return REAL(__pread64_chk)(fd, buf, count, offset, buflen);  // aborts
    return pread64(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (const Node* n = NodeForFd(fd)) return NodePwrite(*n, fd, buf, count, offset);
    return REAL(pwrite)(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    if (const Node* n = NodeForFd(fd)) return NodePwrite(*n, fd, buf, count, offset);
    return REAL(pwrite64)(fd, buf, count, offset);
}

DEVSIM_EXPORT ssize_t readv(int fd, const iovec* iov, int iovcnt) {
    // NodeRead advances the descriptor's position, so each iovec continues where the one before it
    // stopped.
    if (const Node* n = NodeForFd(fd)) {
        return devsim::EachIovec(
            iov, iovcnt, [&](const iovec& v) { return NodeRead(*n, fd, v.iov_base, v.iov_len); });
    }
    return REAL(readv)(fd, iov, iovcnt);
}

DEVSIM_EXPORT ssize_t writev(int fd, const iovec* iov, int iovcnt) {
    if (const Node* n = NodeForFd(fd)) {
        return devsim::EachIovec(
            iov, iovcnt, [&](const iovec& v) { return NodeWrite(*n, fd, v.iov_base, v.iov_len); });
    }
    return REAL(writev)(fd, iov, iovcnt);
}

DEVSIM_EXPORT off_t lseek(int fd, off_t offset, int whence) noexcept {
    const Node* n = NodeForFd(fd);
    // NodeSeek takes the end from the node's size, not from the file behind the descriptor: with
    // size 4096, SEEK_END with -96 gives 4000, and a target of 4097 is EINVAL. The result is
    // stored as the descriptor's real position, which dup and fork share. An NVRAM node refuses
    // reads and writes at any position, so its seeks go to the kernel.
    if (n != nullptr && n->kind != devsim::NodeKind::kNvram) {
        return NodeSeek(*n, fd, offset, whence);
    }
    return REAL(lseek)(fd, offset, whence);
}

DEVSIM_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
    const Node* n = NodeForFd(fd);
    if (n != nullptr && n->kind != devsim::NodeKind::kNvram) {
        return NodeSeek(*n, fd, offset, whence);
    }
    return REAL(lseek64)(fd, offset, whence);
}

// A character device cannot be mapped; a block device's page cache could,
// but nothing of the device maps one, so both refuse.
DEVSIM_EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd,
                         off_t offset) noexcept {
    // With MAP_ANONYMOUS the kernel ignores fd, so its value must not be looked up: it could
    // happen to be a node's number.
    if ((flags & MAP_ANONYMOUS) == 0 && NodeForFd(fd) != nullptr) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return REAL(mmap)(addr, len, prot, flags, fd, offset);
}

DEVSIM_EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd,
                           off64_t offset) noexcept {
    if ((flags & MAP_ANONYMOUS) == 0 && NodeForFd(fd) != nullptr) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return REAL(mmap64)(addr, len, prot, flags, fd, offset);
}

DEVSIM_EXPORT ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off,
                                      size_t len, unsigned flags) {
    if (devsim::RefuseCopy(in, out)) return -1;
    return REAL(copy_file_range)(in, in_off, out, out_off, len, flags);
}

DEVSIM_EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t count) noexcept {
    // sendfile takes out before in, unlike splice; RefuseCopy treats both ends alike, so the order
    // does not matter to it. On refusal *offset is left untouched, and the caller can start over
    // with read and write.
    if (devsim::RefuseCopy(in, out)) return -1;
    return REAL(sendfile)(out, in, offset, count);
}

DEVSIM_EXPORT ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) noexcept {
    if (devsim::RefuseCopy(in, out)) return -1;
    return REAL(sendfile64)(out, in, offset, count);
}

DEVSIM_EXPORT ssize_t splice(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                             unsigned flags) {
    // One end of a splice is a pipe, which is never a node, so the check in effect concerns the
    // other end.
    if (devsim::RefuseCopy(in, out)) return -1;
    return REAL(splice)(in, in_off, out, out_off, len, flags);
}

// Truncating or preallocating a device is refused as the kernel refuses it
// for non-regular files; the image keeps its size.
DEVSIM_EXPORT int ftruncate(int fd, off_t length) noexcept {
    if (NodeForFd(fd) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return REAL(ftruncate)(fd, length);
}

DEVSIM_EXPORT int ftruncate64(int fd, off64_t length) noexcept {
    if (NodeForFd(fd) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return REAL(ftruncate64)(fd, length);
}

DEVSIM_EXPORT int truncate(const char* path, off_t length) noexcept {
    // Checked before the real call, since afterwards the image would already have lost its data.
    if (devsim::FlashNodeAt(path) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return REAL(truncate)(path, length);
}

DEVSIM_EXPORT int truncate64(const char* path, off64_t length) noexcept {
    if (devsim::FlashNodeAt(path) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return REAL(truncate64)(path, length);
}

DEVSIM_EXPORT int fallocate(int fd, int mode, off_t offset, off_t len) {
    // The error differs from ftruncate's: fallocate reports ENODEV for a file that is neither
    // regular nor a directory. NodeErase is not affected, because it punches its holes through
    // REAL(fallocate64).
    if (NodeForFd(fd) != nullptr) {
        errno = ENODEV;
        return -1;
    }
    return REAL(fallocate)(fd, mode, offset, len);
}

DEVSIM_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t len) {
    if (NodeForFd(fd) != nullptr) {
        errno = ENODEV;
        return -1;
    }
    return REAL(fallocate64)(fd, mode, offset, len);
}

}  // extern "C"
