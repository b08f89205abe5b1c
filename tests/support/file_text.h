#pragma once
// Whole-file reads and writes for tests that prepare or inspect small files
// (kernel files of a simulated device, status files, logs).

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace upd::test {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces the file's content; false when it cannot be written.
inline bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace upd::test
