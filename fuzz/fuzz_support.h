#pragma once
// What the fuzz targets share: a console that does not slow them down, and
// a check whose failure the fuzzer records as a crash with its input.

#include <cstdio>
#include <cstdlib>

namespace upd::fuzz {

// The code under test reports every step on standard output.
inline void QuietConsole() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

inline void Require(bool bHolds) {
    if (!bHolds) std::abort();
}

}  // namespace upd::fuzz
