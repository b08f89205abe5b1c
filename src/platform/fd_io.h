#pragma once
// Descriptor reads and writes, retried across signals and short transfers:
// the one family that the package code, the applets and the tools share.

#include <sys/types.h>

#include <cstddef>

namespace upd {

// One read of up to n bytes, repeated while a signal interrupts it: the
// bytes read, 0 at the end of the file, or -1 with errno.
[[nodiscard]] ssize_t ReadSome(int fd, void* buf, size_t n);

// Reads until n bytes arrived or the file ended.  Returns the bytes that
// arrived, or -1 with errno when a read failed (also after some bytes: a
// caller must not take a broken read for a short file).
[[nodiscard]] ssize_t ReadFully(int fd, void* buf, size_t n);

// Writes until n bytes are out, a write fails or the descriptor takes
// nothing more.  Returns the bytes written, or -1 with errno when nothing
// was.
[[nodiscard]] ssize_t WriteFully(int fd, const void* buf, size_t n);

// WriteFully for callers that only ask whether everything went out: 0, or
// -1 with errno.
[[nodiscard]] inline int WriteAll(int fd, const void* buf, size_t n) {
    return WriteFully(fd, buf, n) == static_cast<ssize_t>(n) ? 0 : -1;
}

}  // namespace upd
