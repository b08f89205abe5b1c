#pragma once
// Inside a simulated device: the journal of device tool calls, as the
// device itself sees it at /.devsim/journal.

#include <string>
#include <vector>

#include "file_text.h"
#include "sim_device.h"

namespace upd::test {

inline std::vector<JsonRecord> DeviceJournal() {
    std::vector<JsonRecord> out;
    const std::string text = ReadText("/.devsim/journal").value_or("");
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (auto r = JsonRecord::Parse(text.substr(begin, end - begin)))
            out.push_back(std::move(*r));
        begin = end + 1;
    }
    return out;
}

// The calls of one tool from the journal's entry `from` on.
inline std::vector<JsonRecord> ToolCalls(const std::string& tool, size_t from = 0) {
    std::vector<JsonRecord> all = DeviceJournal();
    std::vector<JsonRecord> out;
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].Str("tool") == tool) out.push_back(all[i]);
    }
    return out;
}

}  // namespace upd::test
