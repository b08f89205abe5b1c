#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "package_format.h"
#include "text_util.h"
#include "update_version.h"

namespace upd {

void SplitVersionHead(char* pszHead, VersionHead* pstHead) {
    *pstHead = VersionHead{};
    char* const fields[] = {pstHead->szInnerVersion, pstHead->szSecond, pstHead->szPubVersion,
                            pstHead->szCrcSum};
    const size_t sizes[] = {sizeof pstHead->szInnerVersion, sizeof pstHead->szSecond,
                            sizeof pstHead->szPubVersion, sizeof pstHead->szCrcSum};
    // A package's head need not be terminated inside its 256 bytes.
    char* const pszEnd = pszHead + strnlen(pszHead, UPDATE_PKG_HEAD_SIZE);
    char* pszField = pszHead;
    while (pszField != nullptr && pstHead->iFields < 4) {
        char* const pszSep = static_cast<char*>(std::memchr(pszField, '$', pszEnd - pszField));
        if (pszSep != nullptr) *pszSep = '\0';
        const char* const pszStop = pszSep != nullptr ? pszSep : pszEnd;
        CopyText(fields[pstHead->iFields], sizes[pstHead->iFields],
                 std::string_view(pszField, pszStop - pszField));
        ++pstHead->iFields;
        pszField = pszSep != nullptr ? pszSep + 1 : nullptr;
    }
}

uint32_t CrcSumValue(const char* pszCrcSum) {
    // strtoll saturates out-of-range texts; only the low 32 bits count.
    const long long llValue = std::strtoll(pszCrcSum, nullptr, 10);
    return static_cast<uint32_t>(static_cast<unsigned long long>(llValue));
}

}  // namespace upd
