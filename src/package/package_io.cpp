/*
 * Allocates the package buffer without throwing, so callers must test for an empty pointer.
 */
#include "package/package_io.h"

#include <new>

#include "package/package_format.h"

namespace upd {

std::unique_ptr<unsigned char[]> AllocPkgBuffer() {
    return std::unique_ptr<unsigned char[]>(
        new (std::nothrow) unsigned char[UPDATE_PKG_BUF_SIZE]());
}

}  // namespace upd
