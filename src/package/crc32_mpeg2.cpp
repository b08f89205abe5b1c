/*
 * Chooses at run time between a table-driven checksum and two carry-less multiplication ones, and
 * supplies the table version itself. The first call that needs a path probes the processor and
 * keeps the choice in one shared atomic; later calls only read it, unless Crc32SelectPath replaces
 * it. The paths compute the same remainder, so a checksum continued over several calls may change
 * path in between.
 */
#include "package/crc32_mpeg2.h"

#include <array>
#include <atomic>

namespace upd {
namespace {

// Slicing by 16: kTables[k][b] is the remainder of b * x^(32 + 8k), so one
// step takes 16 bytes with 16 independent lookups instead of a chain of 16.
constexpr size_t kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables MakeTables() {
    SliceTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ UPDATE_CRC32_POLY : c << 1;
        t[0][b] = c;
    }
    // Each further table appends one zero byte to the message: the previous remainder is
    // multiplied by x^8 and its overflowing top byte reduced through table 0.
    for (size_t k = 1; k < kSlices; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t prev = t[k - 1][b];
            t[k][b] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr SliceTables kTables = MakeTables();

static_assert(kTables[0][1] == UPDATE_CRC32_POLY);
// Byte 0x80 is x^7, so its entry must be x^(7+32) = x^39 mod P.
static_assert(kTables[0][0x80] == Crc32XPowMod(39));

enum : int { kUseTable = 0, kUseClmul = 1, kUseClmulWide = 2, kUnset = -1 };
// Relaxed loads suffice because the number publishes no other data; the tables are compile-time
// constants.
std::atomic<int> g_path{kUnset};

// The widest path the processor has: on the workstations measured, each
// folding path beats the narrower one (bench_crc shows the figures).
int AutoPath() {
    if (Crc32ClmulWideSupported()) return kUseClmulWide;
    return Crc32ClmulSupported() ? kUseClmul : kUseTable;
}

int PathNow() {
    int path = g_path.load(std::memory_order_relaxed);
    if (path == kUnset) {
        const int chosen = AutoPath();
        // A choice made meanwhile by Crc32SelectPath wins.
        if (g_path.compare_exchange_strong(path, chosen)) path = chosen;
    }
    return path;
}

}  // namespace

uint32_t Crc32Mpeg2Table(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc) {
    const unsigned char* p = pucBuf;
    size_t n = ulLen;
    uint32_t crc = ulCrc;
    while (n >= kSlices) {
        // The register lines up with the first four bytes of the block.
        const uint32_t w = ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                            (uint32_t{p[2]} << 8) | uint32_t{p[3]}) ^
                           crc;
        // A byte's table number is the count of bytes after it in the block: p[0] has 15 behind
        // it, p[15] none.
        crc = kTables[15][w >> 24] ^ kTables[14][(w >> 16) & 0xFF] ^ kTables[13][(w >> 8) & 0xFF] ^
              kTables[12][w & 0xFF] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
              kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
              kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
              kTables[0][p[15]];
        p += kSlices;
        n -= kSlices;
    }
    // Takes the last 0 to 15 bytes singly; 20 bytes make one block and four turns here.
    for (; n > 0; --n, ++p) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p];
    return crc;
}

bool Crc32SelectPath(Crc32Path path) {
    switch (path) {
        case Crc32Path::kAuto:
            // Stores the probed path, not kUnset, so an earlier forced choice is dropped at once.
            g_path.store(AutoPath());
            return true;
        case Crc32Path::kTable:
            g_path.store(kUseTable);
            return true;
        case Crc32Path::kClmul:
            if (!Crc32ClmulSupported()) return false;
            g_path.store(kUseClmul);
            return true;
        case Crc32Path::kClmulWide:
            if (!Crc32ClmulWideSupported()) return false;
            g_path.store(kUseClmulWide);
            return true;
    }
    return false;
}

Crc32Path Crc32PathInUse() {
    switch (PathNow()) {
        case kUseClmulWide:
            return Crc32Path::kClmulWide;
        case kUseClmul:
            return Crc32Path::kClmul;
        default:
            return Crc32Path::kTable;
    }
}

}  // namespace upd

uint32_t UPDATE_Crc32Mpeg2(const unsigned char* pucBuf, size_t ulLen, uint32_t ulCrc) {
    switch (upd::PathNow()) {
        case upd::kUseClmulWide:
            return upd::Crc32Mpeg2ClmulWide(pucBuf, ulLen, ulCrc);
        case upd::kUseClmul:
            return upd::Crc32Mpeg2Clmul(pucBuf, ulLen, ulCrc);
        default:
            return upd::Crc32Mpeg2Table(pucBuf, ulLen, ulCrc);
    }
}
