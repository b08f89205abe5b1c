#pragma once
// What the fuzz targets share: a console that does not slow them down, a
// check whose failure the fuzzer records as a crash with its input, and the
// input as a text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace upd::fuzz {

// The code under test reports every step on standard output.
inline void QuietConsole() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

inline void Require(bool bHolds) {
    if (!bHolds) std::abort();
}

// A heap copy of exactly size bytes and a terminator, so that a read past
// the end is the sanitizer's to see.
inline std::unique_ptr<char[]> Text(const void* pData, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    if (size > 0) std::memcpy(text.get(), pData, size);
    text[size] = '\0';
    return text;
}

}  // namespace upd::fuzz
