#pragma once
// The boot loader's two environment copies on flash: a CRC-32 word, then the
// environment data, over a region whose size the boot loader generation sets.

#include <cstddef>
#include <cstdint>

constexpr const char* UPDATE_ENV_DEVICE = "/dev/mtd2";
constexpr const char* UPDATE_ENV_BAK_DEVICE = "/dev/mtd7";

// Region sizes of boot loaders before and from public version 22.15 on.
constexpr size_t UPDATE_ENV_SIZE_OLD = 512 * 1024;
constexpr size_t UPDATE_ENV_SIZE_NEW = 128 * 1024;

// zlib's CRC-32 of ulLen bytes, continuing ulCrc; 0 starts a fresh one.
[[nodiscard]] uint32_t UPDATE_Crc32(uint32_t ulCrc, const unsigned char* pucBuf, size_t ulLen);

namespace upd {

// True when a public version such as "B1022P15" is 22.15 or above: its
// characters at offsets 3-4 above "22", or "22" and those at 6-7 at least
// "15", each pair compared byte-wise as strncmp does.
[[nodiscard]] bool PubVersionAtLeast2215(const char* pszPubVersion);

// The region size that a boot loader of that image public version reads.
[[nodiscard]] size_t EnvSizeForImage(const char* pszImagePubVersion);

}  // namespace upd
