#pragma once
// The JSON lines of the state directory (journal, events, violations).

#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// A JSON string literal, quotes included, for any bytes: quote, backslash
// and control characters escaped, valid UTF-8 kept as it is, every other
// byte written as \u00XX so that the line stays valid JSON.
[[nodiscard]] std::string JsonString(std::string_view bytes);

// ["a","b",...]
[[nodiscard]] std::string JsonStringArray(const std::vector<std::string>& items);

}  // namespace devsim
