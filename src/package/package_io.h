#pragma once
// The buffer of the package operations, and the descriptor reads and
// writes they stream through it.

#include <memory>

#include "platform/fd_io.h"

namespace upd {

// The zeroed UPDATE_PKG_BUF_SIZE buffer of one operation, or nullptr.
[[nodiscard]] std::unique_ptr<unsigned char[]> AllocPkgBuffer();

}  // namespace upd
