// Carry-less multiplication folding for CRC-32/MPEG-2.
//
// Read 16 bytes as a 128-bit polynomial, first byte at the top (so a byte
// swap after the little-endian load).  The checksum of a message M with
// start value c is (c * x^(8n) + M * x^32) mod P, and c * x^(8n) lines up
// with the first 32 bits of M, so c is XORed into the first block.  A block
// A that lies D bits before the end of the part still to come is replaced by
// A_hi * (x^(D+64) mod P) + A_lo * (x^D mod P), which is congruent to A * x^D
// and only 96 bits wide; XORed into the block D bits later, the message
// keeps its remainder.  Eight lanes fold by 1024 bits at a time, then meet by
// folds of 128 bits; the last 128-bit value V gives V * x^32 mod P, which is
// what the table computes for V's 16 bytes from a start value of 0.

#include "package/crc32_mpeg2.h"

// The device's ARM build has none of these instructions: there the table
// does all the work.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace upd {
namespace {

#define UPDATE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

constexpr size_t kBlock = 16;
constexpr size_t kLanes = 8;
constexpr size_t kStride = kBlock * kLanes;

// Fold constants for a distance of D bits: x^D mod P for the low half of a
// block, x^(D+64) mod P for the high half.
constexpr long long kStrideLo = Crc32XPowMod(kStride * 8);
constexpr long long kStrideHi = Crc32XPowMod(kStride * 8 + 64);
constexpr long long kBlockLo = Crc32XPowMod(kBlock * 8);
constexpr long long kBlockHi = Crc32XPowMod(kBlock * 8 + 64);

UPDATE_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

UPDATE_CLMUL_TARGET inline __m128i Load(const unsigned char* p, __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

}  // namespace

bool Crc32ClmulSupported() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    return supported;
}

UPDATE_CLMUL_TARGET uint32_t Crc32Mpeg2Clmul(const unsigned char* pucBuf, size_t ulLen,
                                             uint32_t ulCrc) {
    if (ulLen < kStride) return Crc32Mpeg2Table(pucBuf, ulLen, ulCrc);

    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const unsigned char* p = pucBuf;
    size_t n = ulLen;

    __m128i lane[kLanes];
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i) lane[i] = Load(p + i * kBlock, swap);
    lane[0] = _mm_xor_si128(lane[0], _mm_set_epi32(static_cast<int>(ulCrc), 0, 0, 0));
    p += kStride;
    n -= kStride;

    const __m128i kByStride = _mm_set_epi64x(kStrideHi, kStrideLo);
    while (n >= kStride) {
        // Unrolled, the eight lanes stay in registers.
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            lane[i] = _mm_xor_si128(Fold(lane[i], kByStride), Load(p + i * kBlock, swap));
        p += kStride;
        n -= kStride;
    }

    const __m128i kByBlock = _mm_set_epi64x(kBlockHi, kBlockLo);
    __m128i acc = lane[0];
    for (size_t i = 1; i < kLanes; ++i) acc = _mm_xor_si128(Fold(acc, kByBlock), lane[i]);
    for (; n >= kBlock; p += kBlock, n -= kBlock)
        acc = _mm_xor_si128(Fold(acc, kByBlock), Load(p, swap));

    alignas(16) unsigned char last[kBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(acc, swap));
    return Crc32Mpeg2Table(p, n, Crc32Mpeg2Table(last, kBlock, 0));
}

}  // namespace upd

#else

namespace upd {
bool Crc32ClmulSupported() {
    return false;
}
uint32_t Crc32Mpeg2Clmul(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc) {
    return Crc32Mpeg2Table(pucBuf, ulLen, ulCrc);
}
}  // namespace upd

#endif
