#pragma once
// Environment copies for the tests: a CRC word, then NUL-separated
// variables, padded with zero bytes to the region size.

#include <cstdint>
#include <string>
#include <vector>

#include "bootenv/env_store.h"

namespace upd::test {

inline uint32_t EnvCrcWord(const std::string& copy) {
    uint32_t ulCrc = 0;
    for (size_t i = 0; i < 4; ++i)
        ulCrc |= static_cast<uint32_t>(static_cast<unsigned char>(copy[i])) << (8 * i);
    return ulCrc;
}

// True when the copy's CRC word is the CRC of bytes 4 to size-1.
inline bool EnvSealed(const std::string& copy, size_t size) {
    if (copy.size() < size) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(copy.data());
    return EnvCrcWord(copy) == UPDATE_Crc32(0, p + 4, size - 4);
}

inline std::string SealEnv(std::string copy, size_t size) {
    const uint32_t ulCrc =
        UPDATE_Crc32(0, reinterpret_cast<const unsigned char*>(copy.data()) + 4, size - 4);
    for (size_t i = 0; i < 4; ++i) copy[i] = static_cast<char>(ulCrc >> (8 * i));
    return copy;
}

inline std::string EnvImage(const std::vector<std::string>& vars, size_t size) {
    std::string copy(4, '\0');
    for (const std::string& v : vars) copy += v + '\0';
    copy.resize(size, '\0');
    return SealEnv(copy, size);
}

}  // namespace upd::test
