#pragma once
// Fixed-size text buffers and shell command texts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Appends src to the terminated text in dst (size bytes in all) whole or
// not at all: returns false, leaving dst as it was, when it does not fit,
// so that a list of words never ends in a word cut into a different one.
bool AppendWhole(char* dst, size_t size, std::string_view src);

// Quotes an outside value (a request field, a path, a program name) so that
// the POSIX shell passes it as one unchanged word: 'it'\''s'.  Every such
// value entering a shell command text goes through here.
std::string ShellQuote(std::string_view value);

// A word in the form a shell reads back as exactly that one word: bare when
// made only of characters the shell never interprets (A-Za-z0-9 and
// @%+=:,./_-), else ShellQuote'd.  The relaunch words are kept this way.
std::string ShellWord(std::string_view word);

// A path as a tool's operand: a relative one that begins with "-" behind
// "./", the same file, so that no tool takes it for an option.
std::string PathOperand(std::string_view path);

// What logs and commands show in place of a password.
inline constexpr const char* kPasswordMask = "***";

// The address with the password of its user part ("http://user:pw@host/")
// replaced by kPasswordMask, for the log; one without comes back as it is.
std::string MaskUrlPassword(std::string_view url);

// The numbers in decimal, separated by sep ("3,17").  Appended piece by
// piece: a chain of operator+ makes GCC 12 at -O3 warn falsely (-Wrestrict)
// inside std::string.
template <typename Number>
[[nodiscard]] std::string JoinNumbers(const std::vector<Number>& numbers, char sep) {
    std::string text;
    for (const Number n : numbers) {
        if (!text.empty()) text += sep;
        text += std::to_string(n);
    }
    return text;
}

}  // namespace upd
