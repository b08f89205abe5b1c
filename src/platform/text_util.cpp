#include "text_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace upd {

bool CopyText(char* dst, size_t size, std::string_view src) {
    if (size == 0) return src.empty();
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
    return n >= 0 && static_cast<size_t>(n) < size;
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

}  // namespace upd
