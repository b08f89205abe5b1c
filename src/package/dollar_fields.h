#pragma once
// The "$"-separated texts of a package header: the version head and the
// compatible board list.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace upd {

// Splits the text in place: each "$" is overwritten with a NUL, and the
// fields are handed to fn from the left, at most ulMaxFields of them.  The
// text ends at its NUL or after ulMaxLen bytes (a package's field need not
// be terminated), and an empty text is one empty field.  fn returns false
// to stop early; the "$" after the field it stopped at is overwritten too.
// Returns the number of fields handed to fn.
template <typename Fn>
size_t SplitDollarFields(char* pszText, size_t ulMaxLen, size_t ulMaxFields, Fn&& fn) {
    char* const pszEnd = pszText + strnlen(pszText, ulMaxLen);
    char* pszField = pszText;
    size_t ulCount = 0;
    while (pszField != nullptr && ulCount < ulMaxFields) {
        char* const pszSep = static_cast<char*>(std::memchr(pszField, '$', pszEnd - pszField));
        if (pszSep != nullptr) *pszSep = '\0';
        const char* const pszStop = pszSep != nullptr ? pszSep : pszEnd;
        ++ulCount;
        if (!fn(std::string_view(pszField, pszStop - pszField))) break;
        pszField = pszSep != nullptr ? pszSep + 1 : nullptr;
    }
    return ulCount;
}

}  // namespace upd
