// ioctl: requests on a node go to its driver; the file-descriptor requests
// that the kernel's file layer serves for every file stay with the kernel.

#include <stdarg.h>
#include <sys/ioctl.h>

#include "fd_nodes.h"
#include "node_ioctl.h"
#include "real_calls.h"

namespace {

bool FileLayerRequest(unsigned long request) {
    return request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
}

}  // namespace

extern "C" DEVSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const devsim::Node* n = devsim::NodeForFd(fd);
    if (n != nullptr && !FileLayerRequest(request)) {
        switch (n->kind) {
            case devsim::NodeKind::kMtd:
                return devsim::MtdIoctl(*n, fd, request, arg);
            case devsim::NodeKind::kBlock:
                return devsim::BlockIoctl(*n, request, arg);
            case devsim::NodeKind::kNvram:
                return devsim::NvramIoctl(request, arg);
        }
    }
    return REAL(ioctl)(fd, request, arg);
}
