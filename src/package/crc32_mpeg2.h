#pragma once
// CRC-32/MPEG-2, the checksum of the package payload: polynomial 0x04C11DB7
// taken most significant bit first, no reflection, no final XOR.  Start with
// UPDATE_CRC32_INIT and feed the bytes in as many calls as convenient; the
// check value of "123456789" is 0x0376E6E7.

#include <cstddef>
#include <cstdint>

constexpr uint32_t UPDATE_CRC32_INIT = 0xFFFFFFFFu;
constexpr uint32_t UPDATE_CRC32_POLY = 0x04C11DB7u;

// Continues ulCrc over ulLen bytes of pucBuf and returns the new value.
[[nodiscard]] uint32_t UPDATE_Crc32Mpeg2(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc);

namespace upd {

// x^k mod P: the constants of the carry-less folding (x^32 mod P is the
// polynomial itself).
constexpr uint32_t Crc32XPowMod(uint32_t k) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < k; ++i) {
        const bool top = (r & 0x80000000u) != 0;
        r <<= 1;
        if (top) r ^= UPDATE_CRC32_POLY;
    }
    return r;
}

// The implementations behind UPDATE_Crc32Mpeg2.  The table path works
// everywhere.  The folding path needs PCLMULQDQ and SSE4.1 and hands short
// buffers to the table; the wide folding path also needs AVX-512 (F, BW)
// and VPCLMULQDQ and hands short buffers and tails to the folding path.
// Call a folding path only where its Supported function says true.
[[nodiscard]] uint32_t Crc32Mpeg2Table(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc);
[[nodiscard]] uint32_t Crc32Mpeg2Clmul(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc);
[[nodiscard]] uint32_t Crc32Mpeg2ClmulWide(const unsigned char* pucBuf, size_t ulLen,
                                           uint32_t ulCrc);
[[nodiscard]] bool Crc32ClmulSupported();
[[nodiscard]] bool Crc32ClmulWideSupported();

// Which implementation UPDATE_Crc32Mpeg2 uses.  kAuto, the product's own
// choice, takes the widest folding path the processor has (each is faster
// than the narrower ones where it exists), and the table where it has none,
// as on the device's ARM.  For tests and benchmarks.  Returns false (and
// changes nothing) when a folding path is asked for on a processor without
// it.
enum class Crc32Path { kAuto, kTable, kClmul, kClmulWide };
[[nodiscard]] bool Crc32SelectPath(Crc32Path path);

// The implementation UPDATE_Crc32Mpeg2 runs now (never kAuto).
[[nodiscard]] Crc32Path Crc32PathInUse();

}  // namespace upd
