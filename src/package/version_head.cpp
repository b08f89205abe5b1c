/*
 * Cuts the '$'-separated text of a package head into the fixed buffers of a VersionHead, and turns
 * the checksum text into a 32-bit number.
 */
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "package/dollar_fields.h"
#include "package/package_format.h"
#include "package/update_version.h"
#include "platform/text_util.h"

namespace upd {

void SplitVersionHead(char* pszHead, VersionHead* pstHead) {
    *pstHead = VersionHead{};
    // Both arrays are indexed by iFields, so their entries must keep the same order.
    char* const fields[] = {pstHead->szInnerVersion, pstHead->szSecond, pstHead->szPubVersion,
                            pstHead->szCrcSum};
    const size_t sizes[] = {sizeof pstHead->szInnerVersion, sizeof pstHead->szSecond,
                            sizeof pstHead->szPubVersion, sizeof pstHead->szCrcSum};
    SplitDollarFields(pszHead, UPDATE_PKG_HEAD_SIZE, std::size(fields),
                      [&](std::string_view field) {
                          // iFields, zeroed by the reset, is both the next slot and the final
                          // count, hence raised only after the copy.
                          CopyText(fields[pstHead->iFields], sizes[pstHead->iFields], field);
                          ++pstHead->iFields;
                          return true;
                      });
}

uint32_t CrcSumValue(const char* pszCrcSum) {
    // strtoll saturates out-of-range texts; only the low 32 bits count.
    const long long llValue = std::strtoll(pszCrcSum, nullptr, 10);
    // Reduces modulo 2^32: "4294967297" gives 1 and "-1" gives 4294967295.
    return static_cast<uint32_t>(static_cast<unsigned long long>(llValue));
}

}  // namespace upd
