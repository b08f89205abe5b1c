/*
 * Builds bounded C strings, shell words and loggable addresses. The appends look for the end of
 * the text within the given size, leave a buffer without a terminator there unchanged, and rely on
 * CopyText for the copy and the new terminator. ShellWord passes plain words through and hands the
 * rest to ShellQuote.
 */
#include "platform/text_util.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace upd {

bool CopyText(char* dst, size_t size, std::string_view src) {
    if (size == 0) return src.empty();
    // One byte is kept for the terminator: with size 4, "abcd" gives n = 3, stores "abc" and
    // returns false.
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    if (n > 0) std::memcpy(dst, src.data(), n);  // an empty view may hold no pointer
    dst[n] = '\0';
    return n == src.size();
}

bool AppendText(char* dst, size_t size, std::string_view src) {
    const size_t used = strnlen(dst, size);
    if (used >= size) return src.empty();
    return CopyText(dst + used, size - used, src);
}

bool FormatText(char* dst, size_t size, const char* fmt, ...) {
    if (size == 0) return false;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(dst, size, fmt, args);
    va_end(args);
    if (n < 0) dst[0] = '\0';
    // vsnprintf returns the length the whole text needs without its terminator, so n equal to size
    // already means a cut.
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool AppendWhole(char* dst, size_t size, std::string_view src) {
    if (src.empty()) return true;
    const size_t used = strnlen(dst, size);
    // Testing used first keeps the subtraction from wrapping; size 8 with 5 used leaves room for 2
    // characters.
    if (used >= size || src.size() > size - 1 - used) return false;
    (void)AppendText(dst, size, src);  // fits: checked above
    return true;
}

std::string ShellQuote(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '\'';
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string ShellWord(std::string_view word) {
    constexpr std::string_view kPlain = "@%+=:,./_-";
    // An empty word has to be quoted, because bare it would vanish from the command.
    const bool bPlain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kPlain.find(c) != std::string_view::npos;
    });
    return bPlain ? std::string(word) : ShellQuote(word);
}

std::string PathOperand(std::string_view path) {
    return path.starts_with('-') ? "./" + std::string(path) : std::string(path);
}

std::string MaskUrlPassword(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const size_t from = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < from) return std::string(url);
    const size_t colon = url.find(':', from);
    if (colon == std::string_view::npos || colon > at) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + kPasswordMask + std::string(url.substr(at));
}

}  // namespace upd
