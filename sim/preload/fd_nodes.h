#pragma once
// Which descriptors refer to a node.  A descriptor is recognised by the
// device and inode of what it refers to (fstat), so dup, fork, inherited
// descriptors and any path to the node work alike.  Descriptors found not to
// be a node are remembered, so that ordinary I/O costs one byte load; the
// interposed calls that make or close descriptors forget them again.

#include "preload_state.h"

namespace devsim {

// The node that fd refers to, or nullptr (also when the library is inactive).
// Keeps errno.
[[nodiscard]] const Node* NodeForFd(int fd);

// The node that a stat result describes, or nullptr.
[[nodiscard]] inline const Node* NodeForStatResult(dev_t dev, ino_t ino) {
    return __atomic_load_n(&g_state.active, __ATOMIC_ACQUIRE) ? NodeForId(dev, ino) : nullptr;
}

// fd may now refer to something else.
void ForgetFd(int fd);

// Every descriptor from first to last (inclusive) may refer to something else.
void ForgetFdRange(unsigned first, unsigned last);

[[nodiscard]] inline bool Active() {
    return __atomic_load_n(&g_state.active, __ATOMIC_ACQUIRE);
}

}  // namespace devsim
