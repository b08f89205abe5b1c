#pragma once
// Fixed-size text buffers and shell command texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace upd {

// Copies src into dst of size bytes, cut at size - 1 and always terminated.
// Returns false when src was cut.
bool CopyText(char* dst, size_t size, std::string_view src);
template <size_t N>
bool CopyText(char (&dst)[N], std::string_view src) {
    return CopyText(dst, N, src);
}

// Appends src to the terminated text in dst (size bytes in all), cut so that
// the result stays terminated.  Returns false when src was cut.
bool AppendText(char* dst, size_t size, std::string_view src);
template <size_t N>
bool AppendText(char (&dst)[N], std::string_view src) {
    return AppendText(dst, N, src);
}

// snprintf into dst of size bytes.  Returns false when the text was cut (or
// could not be formatted); dst stays terminated either way.
bool FormatText(char* dst, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Quotes an outside value (a request field, a path, a program name) so that
// the POSIX shell passes it as one unchanged word: 'it'\''s'.  Every such
// value entering a shell command text goes through here.
std::string ShellQuote(std::string_view value);

}  // namespace upd
