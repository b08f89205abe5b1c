#pragma once
// Reading a node's image as flash bytes: the image stores the complement,
// and a hole is erased flash (0xFF).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devsim {

// Calls sink with consecutive pieces of the size bytes of flash that the
// image holds from offset on.  Throws Failure.
void ReadFlash(const std::string& image, uint64_t offset, uint64_t size,
               const std::function<void(std::string_view)>& sink);

// The number of those bytes that are not erased (not 0xFF).
[[nodiscard]] uint64_t UsedBytes(const std::string& image, uint64_t offset, uint64_t size);

}  // namespace devsim
