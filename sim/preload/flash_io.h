#pragma once
// Flash semantics of the nodes.  Images hold the bitwise complement of the
// flash bytes, so erased flash (0xFF) is a hole.  All functions return what
// the kernel call they stand for returns: a count or 0, or -1 with errno.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "preload_state.h"

namespace devsim {

// read/write at the descriptor's position, which they advance.
[[nodiscard]] ssize_t NodeRead(const Node& n, int fd, void* buf, size_t count);
[[nodiscard]] ssize_t NodeWrite(const Node& n, int fd, const void* buf, size_t count);

// pread/pwrite: the position is left alone.
[[nodiscard]] ssize_t NodePread(const Node& n, int fd, void* buf, size_t count, off64_t offset);
[[nodiscard]] ssize_t NodePwrite(const Node& n, int fd, const void* buf, size_t count,
                                 off64_t offset);

// lseek within [0, size], as a device's fixed-size seek does.
[[nodiscard]] off64_t NodeSeek(const Node& n, int fd, off64_t offset, int whence);

// MEMERASE: blocks before a bad one are erased, then EIO.
[[nodiscard]] int NodeErase(const Node& n, uint64_t start, uint64_t length);

// Whether the block holding offset is listed bad (NAND only).
[[nodiscard]] bool BlockIsBad(const Node& n, uint64_t offset);

// The descriptor's access mode allows writing.
[[nodiscard]] bool FdWritable(int fd);

// Keeps the I/O lock usable in a child forked while another thread held it.
void InstallForkHandlers();

}  // namespace devsim
