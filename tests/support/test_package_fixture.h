/*
 * Lays out a package header in memory with a little-endian writer and moves byte vectors to and
 * from files. PatternBytes gives the same bytes for the same length and salt, so expected contents
 * can be built again. The header's count is written as given, even when it disagrees with the
 * entries.
 */
#pragma once
// Smallest packages for the format tests, written byte by byte so that the
// tests do not depend on the code that reads them.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace upd::test {

inline void PutLe32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

struct RawEntry {
    std::string name;
    uint32_t length;
    uint32_t offset;
    uint32_t flashOffset;
};

// A header area of 4096 bytes with the given count and entries.
inline std::vector<unsigned char> PackageHeader(uint32_t count,
                                                const std::vector<RawEntry>& entries) {
    std::vector<unsigned char> bytes(4096, 0);
    PutLe32(bytes, 2048, count);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries are 144 bytes apart: entry 0 starts at 2052, right after the count, and entry 1
        // at 2196. Fourteen fit in the area.
        const size_t at = 2052 + i * 144;
        // A name of 128 bytes or more fills the field and leaves no terminating zero.
        for (size_t c = 0; c < entries[i].name.size() && c < 128; ++c)
            bytes[at + c] = static_cast<unsigned char>(entries[i].name[c]);
        PutLe32(bytes, at + 128, entries[i].length);
        PutLe32(bytes, at + 132, entries[i].offset);
        PutLe32(bytes, at + 136, entries[i].flashOffset);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<unsigned char> PatternBytes(size_t n, unsigned salt) {
    std::vector<unsigned char> v(n);
    // The added 1 gives salt 0 a non-zero state; from zero the shifts would yield only zeros.
    uint32_t x = salt * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return v;
}

}  // namespace upd::test
