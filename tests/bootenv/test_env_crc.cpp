/*
 * Checks on plain memory, with no device involved, the two calculations the environment re-seal
 * rests on: the CRC, including one continued over several pieces, and the region size chosen from
 * an image's public version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootenv/env_store.h"

namespace {

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(EnvCrc, IsTheZlibCrc) {
    // The standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(UPDATE_Crc32(0, Bytes("123456789"), 9), 0xCBF43926u);
    // A length of 0 must return the start value without reading through the null pointer.
    EXPECT_EQ(UPDATE_Crc32(0, nullptr, 0), 0u);
    // Continuing a previous value gives the CRC of the whole.
    const std::string text = "bootcmd=nand read 0x82000000 bootdelay=1";
    // Both ends are included, so an empty first and an empty second piece are tried as well.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(
            UPDATE_Crc32(UPDATE_Crc32(0, Bytes(text), cut), Bytes(text) + cut, text.size() - cut),
            UPDATE_Crc32(0, Bytes(text), text.size()));
    }
}

TEST(EnvCrc, RegionSizeFromTheImagePublicVersion) {
    const struct {
        const char* pszVersion;
        size_t ulSize;
    } cases[] = {
        {"B1022P15", UPDATE_ENV_SIZE_NEW},
        {"B1022P14", UPDATE_ENV_SIZE_OLD},
        {"B1021P99", UPDATE_ENV_SIZE_OLD},
        {"B1023P00", UPDATE_ENV_SIZE_NEW},
        {"B1030",    UPDATE_ENV_SIZE_NEW}, // R above "22" decides without P
        {"B1022",    UPDATE_ENV_SIZE_OLD}, // no P: below "15"
        {"B102",     UPDATE_ENV_SIZE_OLD}, // "2" is below "22"
        {"",         UPDATE_ENV_SIZE_OLD},
        {"B10:2P15", UPDATE_ENV_SIZE_NEW}, // byte-wise: ':' sorts above '2'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszVersion);
        EXPECT_EQ(upd::EnvSizeForImage(c.pszVersion), c.ulSize);
    }
}

}  // namespace
