#include "fd_nodes.h"

#include <sys/stat.h>

#include <cerrno>

#include "real_calls.h"

namespace devsim {

namespace {

constexpr int kCachedFds = 4096;

// 1: known not to be a node.  Positive answers are not cached: they are
// checked by fstat on every use, so a stale entry can never give an ordinary
// descriptor flash semantics.
unsigned char g_not_node[kCachedFds];

}  // namespace

const Node* NodeForFd(int fd) {
    if (!Active() || fd < 0) return nullptr;
    if (fd < kCachedFds && __atomic_load_n(&g_not_node[fd], __ATOMIC_RELAXED) != 0) return nullptr;
    const int saved = errno;
    struct stat st;
    const Node* node = nullptr;
    if (REAL(fstat)(fd, &st) == 0) {
        node = NodeForId(st.st_dev, st.st_ino);
        if (node == nullptr && fd < kCachedFds)
            __atomic_store_n(&g_not_node[fd], 1, __ATOMIC_RELAXED);
    }
    errno = saved;
    return node;
}

void ForgetFd(int fd) {
    if (fd >= 0 && fd < kCachedFds) __atomic_store_n(&g_not_node[fd], 0, __ATOMIC_RELAXED);
}

void ForgetFdRange(unsigned first, unsigned last) {
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(kCachedFds); ++fd) {
        __atomic_store_n(&g_not_node[fd], 0, __ATOMIC_RELAXED);
    }
}

}  // namespace devsim
