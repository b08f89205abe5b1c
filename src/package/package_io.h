#pragma once
// Descriptor reads and writes of the package operations, retried across
// signals and short transfers.

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace upd {

// The zeroed UPDATE_PKG_BUF_SIZE buffer of one operation, or nullptr.
[[nodiscard]] std::unique_ptr<unsigned char[]> AllocPkgBuffer();

// One read of up to n bytes (retried on EINTR): bytes read, 0 at the end, -1.
[[nodiscard]] ssize_t ReadSome(int fd, unsigned char* buf, size_t n);
// Reads until n bytes or the end of the file: bytes read, or -1.
[[nodiscard]] ssize_t ReadFull(int fd, unsigned char* buf, size_t n);
// Writes all n bytes: 0, or -1.
[[nodiscard]] int WriteAll(int fd, const unsigned char* buf, size_t n);

}  // namespace upd
