#pragma once
// What the fuzz targets share: a console that does not slow them down, a
// check whose failure the fuzzer records as a crash with its input, the
// input as a text, and a file that holds it for the readers that take a path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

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

// A file in memory, reached by a path, that each input replaces: the
// readers under test open a path, and the workstation's disk stays out of it.
class MemFile {
  public:
    MemFile() : fd_(::memfd_create("fuzz_input", MFD_CLOEXEC)) {
        Require(static_cast<bool>(fd_));
        path_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }
    void Hold(const void* pData, size_t size) {
        Require(::ftruncate(fd_.get(), 0) == 0);
        Require(size == 0 || ::pwrite(fd_.get(), pData, size, 0) == static_cast<ssize_t>(size));
    }
    [[nodiscard]] const char* path() const { return path_.c_str(); }

  private:
    upd::UniqueFd fd_;
    std::string path_;
};

}  // namespace upd::fuzz
