#include "mtd_access.h"

#include <sys/ioctl.h>

#include <atomic>

namespace upd {
namespace {
std::atomic<MtdIoctlFn> g_mtdIoctlForTest{nullptr};
}  // namespace

int MtdIoctl(int fd, unsigned long request, void* arg) {
    const MtdIoctlFn fn = g_mtdIoctlForTest.load();
    if (fn != nullptr) return fn(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

void SetMtdIoctlForTest(MtdIoctlFn fn) {
    g_mtdIoctlForTest.store(fn);
}

}  // namespace upd
