// The folding of crc32_mpeg2_clmul.cpp four blocks at a time: one 512-bit
// register holds four consecutive 16-byte blocks (a byte swap within each
// 128-bit lane puts every block's first byte at its top), and one
// VPCLMULQDQ folds all four.  Four registers fold by 256 bytes a step.  What
// remains is 256 bytes of residue congruent to everything folded so far, so
// the checksum of the residue from a start value of 0 is the checksum of
// that prefix, and the narrower path finishes from there.

#include "package/crc32_mpeg2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace upd {
namespace {

#define UPDATE_VPCLMUL_TARGET __attribute__((target("pclmul,sse4.1,avx512f,avx512bw,vpclmulqdq")))

constexpr size_t kRegBytes = 64;
constexpr size_t kRegs = 4;
constexpr size_t kStride = kRegBytes * kRegs;

constexpr long long kStrideLo = Crc32XPowMod(kStride * 8);
constexpr long long kStrideHi = Crc32XPowMod(kStride * 8 + 64);

// Constants come from memory: GCC's broadcast intrinsics trip
// -Wmaybe-uninitialized.
alignas(64) constexpr long long kByStrideLanes[8] = {kStrideLo, kStrideHi, kStrideLo, kStrideHi,
                                                     kStrideLo, kStrideHi, kStrideLo, kStrideHi};
alignas(64) constexpr unsigned char kSwapLanes[64] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
};

UPDATE_VPCLMUL_TARGET inline __m512i Fold(__m512i acc, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k, 0x00),
                            _mm512_clmulepi64_epi128(acc, k, 0x11));
}

UPDATE_VPCLMUL_TARGET inline __m512i Load(const unsigned char* p, __m512i swap) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), swap);
}

}  // namespace

bool Crc32ClmulWideSupported() {
    static const bool supported = Crc32ClmulSupported() && __builtin_cpu_supports("avx512f") != 0 &&
                                  __builtin_cpu_supports("avx512bw") != 0 &&
                                  __builtin_cpu_supports("vpclmulqdq") != 0;
    return supported;
}

UPDATE_VPCLMUL_TARGET uint32_t Crc32Mpeg2ClmulWide(const unsigned char* pucBuf, size_t ulLen,
                                                   uint32_t ulCrc) {
    if (ulLen < 2 * kStride) return Crc32Mpeg2Clmul(pucBuf, ulLen, ulCrc);

    const __m512i swap = _mm512_load_si512(kSwapLanes);
    const unsigned char* p = pucBuf;
    size_t n = ulLen;

    // The start value lines up with the top 32 bits of the first block.
    alignas(64) const uint32_t start[16] = {0, 0, 0, ulCrc};
    __m512i acc0 = _mm512_xor_si512(Load(p, swap), _mm512_load_si512(start));
    __m512i acc1 = Load(p + kRegBytes, swap);
    __m512i acc2 = Load(p + 2 * kRegBytes, swap);
    __m512i acc3 = Load(p + 3 * kRegBytes, swap);
    p += kStride;
    n -= kStride;

    const __m512i kByStride = _mm512_load_si512(kByStrideLanes);
    while (n >= kStride) {
        acc0 = _mm512_xor_si512(Fold(acc0, kByStride), Load(p, swap));
        acc1 = _mm512_xor_si512(Fold(acc1, kByStride), Load(p + kRegBytes, swap));
        acc2 = _mm512_xor_si512(Fold(acc2, kByStride), Load(p + 2 * kRegBytes, swap));
        acc3 = _mm512_xor_si512(Fold(acc3, kByStride), Load(p + 3 * kRegBytes, swap));
        p += kStride;
        n -= kStride;
    }

    alignas(64) unsigned char residue[kStride];
    _mm512_store_si512(residue, _mm512_shuffle_epi8(acc0, swap));
    _mm512_store_si512(residue + kRegBytes, _mm512_shuffle_epi8(acc1, swap));
    _mm512_store_si512(residue + 2 * kRegBytes, _mm512_shuffle_epi8(acc2, swap));
    _mm512_store_si512(residue + 3 * kRegBytes, _mm512_shuffle_epi8(acc3, swap));
    return Crc32Mpeg2Clmul(p, n, Crc32Mpeg2Clmul(residue, kStride, 0));
}

}  // namespace upd

#else

namespace upd {
bool Crc32ClmulWideSupported() {
    return false;
}
uint32_t Crc32Mpeg2ClmulWide(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc) {
    return Crc32Mpeg2Table(pucBuf, ulLen, ulCrc);
}
}  // namespace upd

#endif
