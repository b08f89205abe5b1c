#pragma once
// Reading a node's image as flash bytes: the image stores the complement,
// and a hole is erased flash (0xFF).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devsim {

// Calls sink with consecutive pieces of the node's size bytes of flash.
// Throws Failure.
void ReadFlash(const std::string& image, uint64_t size,
               const std::function<void(std::string_view)>& sink);

// The number of bytes that are not erased (not 0xFF).
[[nodiscard]] uint64_t UsedBytes(const std::string& image);

}  // namespace devsim
