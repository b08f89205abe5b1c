#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "bootenv/env_store.h"

uint32_t UPDATE_Crc32(uint32_t ulCrc, const unsigned char* pucBuf, size_t ulLen) {
    // zlib takes at most a uInt per call; an environment is far below it,
    // but the loop keeps the operation whole for any length.
    uLong ulValue = ulCrc;
    while (ulLen > 0) {
        const size_t ulStep = std::min<size_t>(ulLen, 1u << 30);
        ulValue = crc32(ulValue, pucBuf, static_cast<uInt>(ulStep));
        pucBuf += ulStep;
        ulLen -= ulStep;
    }
    return static_cast<uint32_t>(ulValue);
}

namespace upd {
namespace {

// The two characters at offset off, fewer where the text ends first: a
// short version compares below any pair, as with strncmp.
std::string_view Pair(const char* psz, size_t off) {
    if (strnlen(psz, off) < off) return {};
    return {psz + off, strnlen(psz + off, 2)};
}

}  // namespace

bool PubVersionAtLeast2215(const char* pszPubVersion) {
    const std::string_view r = Pair(pszPubVersion, 3);
    return r > "22" || (r == "22" && Pair(pszPubVersion, 6) >= "15");
}

size_t EnvSizeForImage(const char* pszImagePubVersion) {
    return PubVersionAtLeast2215(pszImagePubVersion) ? UPDATE_ENV_SIZE_NEW : UPDATE_ENV_SIZE_OLD;
}

}  // namespace upd
