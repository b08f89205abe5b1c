/*
 * Compares several implementations of one CRC-32 with a slow bitwise reference. The parameterised
 * tests run on each path, and a path that the processor cannot execute is skipped. They vary
 * length, split point, alignment, start value and content, since folding code tends to fail at
 * block edges. The remaining tests check the powers of x behind the folding and the process-wide
 * choice of path, which has to be left on automatic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "package/crc32_mpeg2.h"

namespace {

// The checksum's definition, one bit at a time, independent of any table.
uint32_t Reference(const unsigned char* p, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the top, as bits are taken from the highest down. Nothing is inverted
        // at the end, so a result can serve as the next start value.
        crc ^= uint32_t{p[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The generator is seeded with salt, so a failing length or offset can be reproduced with the same
// bytes.
std::vector<unsigned char> RandomBytes(size_t n, unsigned salt) {
    std::mt19937 gen(salt);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

using CrcFn = uint32_t (*)(const unsigned char*, size_t, uint32_t);

struct PathCase {
    const char* name;
    CrcFn fn;
    // Null means that the path runs on each processor.
    bool (*supported)();
};

// gtest finds this function by its name and prints the path's name instead of the raw bytes of the
// struct.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class Crc32PathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    // A skip in SetUp also keeps the test body from running, so unsupported instructions are never
    // reached.
    void SetUp() override {
        if (GetParam().supported != nullptr && !GetParam().supported())
            GTEST_SKIP() << "the processor lacks the instructions of this path";
    }
    uint32_t Crc(const unsigned char* p, size_t n, uint32_t crc) const {
        return GetParam().fn(p, n, crc);
    }
};

// Runs the public entry point through the same tests, with whichever path is currently selected.
uint32_t ThroughEntry(const unsigned char* p, size_t n, uint32_t crc) {
    return UPDATE_Crc32Mpeg2(p, n, crc);
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest,
                         ::testing::Values(PathCase{"table", &upd::Crc32Mpeg2Table, nullptr},
                                           PathCase{"clmul", &upd::Crc32Mpeg2Clmul,
                                                    &upd::Crc32ClmulSupported},
                                           PathCase{"clmulwide", &upd::Crc32Mpeg2ClmulWide,
                                                    &upd::Crc32ClmulWideSupported},
                                           PathCase{"entry", &ThroughEntry, nullptr}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// 0x0376E6E7 is the published check value of CRC-32/MPEG-2 for these nine digits, so it also
// guards against a mistake in Reference. An empty input returns the start value unchanged.
TEST_P(Crc32PathTest, CheckValue) {
    constexpr std::string_view kDigits = "123456789";
    const auto* p = reinterpret_cast<const unsigned char*>(kDigits.data());
    EXPECT_EQ(Crc(p, kDigits.size(), UPDATE_CRC32_INIT), 0x0376E6E7u);
    EXPECT_EQ(Crc(p, 0, UPDATE_CRC32_INIT), UPDATE_CRC32_INIT);
}

// Up to a little over four strides of the wide path, so that every tail
// length follows every fold loop.
TEST_P(Crc32PathTest, EveryLengthMatchesDefinition) {
    const auto data = RandomBytes(1100, 1);
    for (size_t n = 0; n <= data.size(); ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        ASSERT_EQ(Crc(data.data(), n, UPDATE_CRC32_INIT),
                  Reference(data.data(), n, UPDATE_CRC32_INIT));
    }
}

// Callers may feed data in pieces by passing each result on as the next start value. Cuts at 0 and
// at 1100 include an empty piece.
TEST_P(Crc32PathTest, EverySplitOfABufferGivesTheSameValue) {
    const auto data = RandomBytes(1100, 2);
    const uint32_t whole = Reference(data.data(), data.size(), UPDATE_CRC32_INIT);
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const uint32_t first = Crc(data.data(), cut, UPDATE_CRC32_INIT);
        ASSERT_EQ(Crc(data.data() + cut, data.size() - cut, first), whole);
    }
}

TEST_P(Crc32PathTest, LargeAndUnalignedBuffers) {
    struct Case {
        size_t start;
        size_t length;
        uint32_t init;
    };
    // Odd starts make the data unaligned. The length 128 * 3 + 16 * 5 + 3 = 467 leaves work for
    // wide blocks, 16-byte blocks and single bytes in one call.
    constexpr Case kCases[] = {
        {0,  4096,                 UPDATE_CRC32_INIT},
        {1,  4096,                 UPDATE_CRC32_INIT},
        {7,  65536 + 13,           0                },
        {15, 262144,               0x12345678u      },
        {3,  262144 + 127,         0x80000000u      },
        {9,  128 * 3 + 16 * 5 + 3, 1                },
        {0,  1 << 20,              UPDATE_CRC32_INIT},
    };
    // The buffer must hold start + length for each case, the longest being 1 << 20 bytes from 0.
    const auto data = RandomBytes((1 << 20) + 32, 3);
    for (const Case& c : kCases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " length " + std::to_string(c.length));
        EXPECT_EQ(Crc(data.data() + c.start, c.length, c.init),
                  Reference(data.data() + c.start, c.length, c.init));
    }
}

TEST_P(Crc32PathTest, UniformBytesAtFoldBoundaries) {
    // All-zero and all-one blocks expose a constant that is off by one power.
    for (unsigned char fill : {0x00, 0xFF, 0x80, 0x01}) {
        for (size_t n :
             {127u, 128u, 129u, 255u, 256u, 257u, 400u, 511u, 512u, 513u, 1024u, 4099u}) {
            SCOPED_TRACE("fill " + std::to_string(fill) + " length " + std::to_string(n));
            const std::vector<unsigned char> data(n, fill);
            // From a start value of 0, zero bytes give 0 whatever the constants are; the other
            // start value makes those blocks count.
            for (uint32_t init : {0u, UPDATE_CRC32_INIT})
                ASSERT_EQ(Crc(data.data(), n, init), Reference(data.data(), n, init));
        }
    }
}

// A power below 32 is a single bit, so x^31 is the top one. x^32 is the first that needs reducing
// and gives the polynomial's low 32 bits.
TEST(Crc32Constants, PowersOfXModP) {
    EXPECT_EQ(upd::Crc32XPowMod(0), 1u);
    EXPECT_EQ(upd::Crc32XPowMod(31), 0x80000000u);
    EXPECT_EQ(upd::Crc32XPowMod(32), 0x04C11DB7u);
    // A message whose only set bit is the top one of n bytes is x^(8n-1);
    // from a start value of 0 its checksum is x^(8n+31) mod P.
    for (uint32_t n : {1u, 2u, 12u, 16u, 17u, 24u, 128u, 136u, 144u}) {
        SCOPED_TRACE("bytes " + std::to_string(n));
        std::vector<unsigned char> msg(n, 0);
        msg[0] = 0x80;
        // For n = 1 the byte 0x80 enters as x^31, and eight shifts make it x^39, which is 8 * 1 +
        // 31.
        EXPECT_EQ(upd::Crc32XPowMod(8 * n + 31), Reference(msg.data(), n, 0));
    }
}

TEST(Crc32SelectPath, ForcedPathsAgreeAndAutoIsRestored) {
    const auto data = RandomBytes(5000, 4);
    const uint32_t want = Reference(data.data(), data.size(), UPDATE_CRC32_INIT);
    ASSERT_TRUE(upd::Crc32SelectPath(upd::Crc32Path::kTable));
    EXPECT_EQ(UPDATE_Crc32Mpeg2(data.data(), data.size(), UPDATE_CRC32_INIT), want);
    // Selecting a path reports whether the processor has it. Even after a refusal the entry point
    // must still give the right value.
    EXPECT_EQ(upd::Crc32SelectPath(upd::Crc32Path::kClmul), upd::Crc32ClmulSupported());
    EXPECT_EQ(UPDATE_Crc32Mpeg2(data.data(), data.size(), UPDATE_CRC32_INIT), want);
    EXPECT_EQ(upd::Crc32SelectPath(upd::Crc32Path::kClmulWide), upd::Crc32ClmulWideSupported());
    EXPECT_EQ(UPDATE_Crc32Mpeg2(data.data(), data.size(), UPDATE_CRC32_INIT), want);
    // The selection is shared by the whole process, so it goes back to automatic for the tests
    // that follow.
    ASSERT_TRUE(upd::Crc32SelectPath(upd::Crc32Path::kAuto));
    EXPECT_EQ(UPDATE_Crc32Mpeg2(data.data(), data.size(), UPDATE_CRC32_INIT), want);
}

TEST(Crc32SelectPath, AutoTakesTheWidestPathOfTheProcessor) {
    // Starting from the forced table makes the step back to automatic visible on a processor with
    // a faster path.
    ASSERT_TRUE(upd::Crc32SelectPath(upd::Crc32Path::kTable));
    EXPECT_EQ(upd::Crc32PathInUse(), upd::Crc32Path::kTable);
    ASSERT_TRUE(upd::Crc32SelectPath(upd::Crc32Path::kAuto));
    const upd::Crc32Path widest = upd::Crc32ClmulWideSupported() ? upd::Crc32Path::kClmulWide
                                  : upd::Crc32ClmulSupported()   ? upd::Crc32Path::kClmul
                                                                 : upd::Crc32Path::kTable;
    EXPECT_EQ(upd::Crc32PathInUse(), widest);
}

}  // namespace
