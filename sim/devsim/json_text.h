#pragma once
// The JSON lines of the state directory (journal, events, violations),
// through nlohmann-json.  Strings carry bytes: valid UTF-8 stays as it is;
// a value that is not valid UTF-8 shows U+FFFD for each byte that is not,
// and a field "<key>_hex" beside it holds all its bytes in hex, so that any
// JSON reader gets the exact bytes back.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Records keep their fields in the order they are set.
using JsonRecord = nlohmann::ordered_json;

// obj[key] = bytes, with obj[key + "_hex"] when they are not valid UTF-8.
void SetBytes(JsonRecord& obj, const std::string& key, std::string_view bytes);
// obj[key] = items as strings, with obj[key + "_hex"], the hex of every
// item, when one of them is not valid UTF-8.
void SetBytesArray(JsonRecord& obj, const std::string& key, const std::vector<std::string>& items);
// The record as one line, '\n' included.
[[nodiscard]] std::string JsonLine(const JsonRecord& obj);

// The flash library's violation lines (tab-separated: node, kind, offset,
// length, pid, process name in hex) as JSON lines
// {"node":..,"kind":..,"offset":N,"length":N,"pid":N,"comm":..}; a line
// that is not of that form is left out.
[[nodiscard]] std::string ViolationsAsJson(std::string_view text);

}  // namespace devsim
