/*
 * Turns manifest text into a Manifest, one line at a time. A trimmed line goes to ComponentLine
 * or, split at its first '=', to Setting; Finish then checks what only the whole text can show,
 * such as missing keys, total lengths and the table size. The first failure ends the parse with
 * its reason in *error, while warnings are collected and let it go on. Positions may be role
 * names, which ParsePosition looks up in the board layout.
 */
#include "pkg_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>

#include "package/package_format.h"
#include "pkg_roles.h"

namespace pkgtool {
namespace {

// Limits the updater puts on the header texts.
constexpr size_t kInnerMax = 128;
constexpr size_t kField1Max = 32;
constexpr size_t kPublicMax = 128;
constexpr size_t kCrcMax = 32;
// This limit and the next only lead to warnings; a longer list or name is still accepted. The
// limits on the head fields and the table name are errors.
constexpr size_t kBoardsExamined = 64;
constexpr size_t kBoardCompared = 19;
// One less than the array, which leaves room for the terminating NUL.
constexpr size_t kTableNameMax = sizeof(UPDATE_FILE_STRUCT_S::szFileName) - 1;

// Stripping '\r' lets a manifest with CRLF line ends parse, as getline removes only the '\n'.
std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits at runs of white space and knows no quoting, so a file name with a space in it cannot be
// written on a component line.
std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 takes the forms of C: "4096" and "0x1000" give 4096, and "010" gives 8. Signs are refused
// first because strtoull accepts "-1" and wraps it to a huge value.
std::optional<uint32_t> ParseU32(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Refuses a value beyond 64 bits (errno), trailing text such as "12k", and a value that fits
    // 64 bits but not 32.
    if (errno != 0 || *end != '\0' || v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Holds the state of one parse, so each manifest needs a fresh Parser: Line for every line in
// order, then Finish once. The pointers are borrowed and must outlive it.
class Parser {
  public:
    Parser(const std::string& baseDir, Manifest* m, std::string* error,
           std::vector<std::string>* warnings)
        : baseDir_(baseDir), m_(m), error_(error), warnings_(warnings) {}

    bool Line(std::string_view raw, int number) {
        line_ = number;
        const std::string_view text = Trim(raw);
        // A '#' starts a comment only at the beginning of a line; in "board = A # main" it is part
        // of the value.
        if (text.empty() || text[0] == '#') return true;
        // Tested before the search for '=', so a component's file name may contain one. The
        // character after the word must be a blank: "components = 3" goes on to Setting and fails
        // there as an unknown key.
        if (text.substr(0, 9) == "component" &&
            (text.size() == 9 || text[9] == ' ' || text[9] == '\t'))
            return ComponentLine(text.substr(9));
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) return Fail("expected KEY = VALUE or a component line");
        return Setting(std::string(Trim(text.substr(0, eq))),
                       std::string(Trim(text.substr(eq + 1))));
    }

    bool Finish() {
        line_ = 0;
        // This asks whether the key was given, not whether it has a value: "inner =" passes with
        // an empty text.
        if (!seen_.count("inner")) return Fail("missing \"inner = ...\"");
        if (!seen_.count("public")) return Fail("missing \"public = ...\"");
        // The 3 counts the '$' separators, and ten characters are reserved for a checksum not
        // given. With inner of 20, field1 empty, public of 30 and no crc the sum is 63. Fields
        // that each keep to their own limit can still be too long together: 128 + 32 + 128 + 32 +
        // 3 = 323.
        const size_t headLength = m_->inner.size() + m_->field1.size() + m_->publicVersion.size() +
                                  (m_->crcText ? m_->crcText->size() : 10) + 3;
        if (headLength > UPDATE_PKG_HEAD_SIZE - 1)
            return Fail("the version head \"inner$field1$public$crc\" takes " +
                        std::to_string(headLength) + " characters, at most " +
                        std::to_string(UPDATE_PKG_HEAD_SIZE - 1) + " fit");
        size_t listLength = 0;
        // The extra one per name covers the '$' between names and the NUL after the last: names of
        // 3 and 4 characters need 9 bytes.
        for (const std::string& b : m_->boards) listLength += b.size() + 1;
        if (listLength > UPDATE_PKG_COMPAT_SIZE)
            return Fail("the board list takes " + std::to_string(listLength - 1) +
                        " characters, at most " + std::to_string(UPDATE_PKG_COMPAT_SIZE - 1) +
                        " fit");
        if (m_->boards.empty())
            warnings_->push_back("no board listed: the updater accepts the package on no board");
        if (m_->boards.size() > kBoardsExamined)
            warnings_->push_back("the updater examines only the first " +
                                 std::to_string(kBoardsExamined) + " of " +
                                 std::to_string(m_->boards.size()) + " boards");
        uint32_t needed = 0;
        // Positions 0 and 5 need a table of 6. The addition cannot wrap, since ComponentLine
        // refuses positions from UPDATE_PKG_MAX_FILES up.
        for (const Component& c : m_->components) needed = std::max(needed, c.position + 1);
        if (!m_->count) m_->count = needed;
        if (*m_->count == 0) return Fail("no component and no count: the table would be empty");
        // A given count may exceed the need, which leaves positions without a component, but it
        // must not cut one off.
        if (*m_->count < needed)
            return Fail("count " + std::to_string(*m_->count) + " leaves out position " +
                        std::to_string(needed - 1));
        return true;
    }

  private:
    bool Fail(const std::string& what) {
        *error_ = line_ > 0 ? "line " + std::to_string(line_) + ": " + what : what;
        return false;
    }

    // An overlong value is refused instead of being cut, and *out changes only on success.
    bool HeadField(const std::string& key, const std::string& value, size_t max, std::string* out) {
        if (value.find('$') != std::string::npos)
            return Fail(key + " must not contain '$', which separates the head fields");
        if (value.size() > max)
            return Fail(key + " has " + std::to_string(value.size()) + " characters, at most " +
                        std::to_string(max) + " are kept");
        *out = value;
        return true;
    }

    // Serves both "board" and "boards", which may be mixed; names add up in the order given, and
    // repeated ones are kept.
    bool Board(const std::string& name) {
        if (name.empty()) return Fail("empty board name");
        if (name.find('$') != std::string::npos) return Fail("a board name must not contain '$'");
        if (name.size() > kBoardCompared)
            warnings_->push_back("line " + std::to_string(line_) + ": only the first " +
                                 std::to_string(kBoardCompared) + " characters of board \"" + name +
                                 "\" are compared");
        m_->boards.push_back(name);
        return true;
    }

    bool Setting(const std::string& key, const std::string& value) {
        // "board" may be repeated to build the list; a second use of another key is an error, not
        // an override.
        if (key != "board" && !seen_.insert(key).second) return Fail(key + " given twice");
        if (key == "inner") return HeadField(key, value, kInnerMax, &m_->inner);
        if (key == "field1") return HeadField(key, value, kField1Max, &m_->field1);
        if (key == "public") return HeadField(key, value, kPublicMax, &m_->publicVersion);
        if (key == "crc") {
            // Goes through a local text so that crcText stays empty when the value is refused. The
            // text is kept as written and not checked to be a number.
            std::string text;
            if (!HeadField(key, value, kCrcMax, &text)) return false;
            m_->crcText = text;
            return true;
        }
        if (key == "board") return Board(value);
        if (key == "boards") {
            size_t from = 0;
            for (;;) {
                // For the last name to is npos, and substr then takes all that is left. "A$B" adds
                // two boards; "A$" fails, because the part after the '$' is an empty name.
                const size_t to = value.find('$', from);
                if (!Board(std::string(Trim(value.substr(from, to - from))))) return false;
                if (to == std::string::npos) return true;
                from = to + 1;
            }
        }
        if (key == "count") {
            const auto n = ParseU32(value);
            if (!n || *n > UPDATE_PKG_MAX_FILES)
                return Fail("count must be a number from 1 to " +
                            std::to_string(UPDATE_PKG_MAX_FILES));
            m_->count = *n;
            return true;
        }
        return Fail("unknown key \"" + key + "\"");
    }

    bool ComponentLine(std::string_view rest) {
        const std::vector<std::string> w = Words(rest);
        // The words are told apart by place alone, so a table name can be given only together with
        // a flash offset.
        if (w.size() < 2 || w.size() > 4)
            return Fail("expected: component POSITION FILE [FLASH_OFFSET] [NAME]");
        Component c;
        c.line = line_;
        const auto position = ParsePosition(w[0]);
        if (!position) return Fail("unknown position \"" + w[0] + "\"");
        if (*position >= UPDATE_PKG_MAX_FILES)
            return Fail("position " + std::to_string(*position) + " is beyond the " +
                        std::to_string(UPDATE_PKG_MAX_FILES) + " table entries");
        // Compares numbers, not spellings: a role name and its decimal position collide, as do two
        // roles that share a position.
        if (!positions_.insert(*position).second)
            return Fail("position " + std::to_string(*position) + " given twice");
        c.position = *position;
        const std::filesystem::path file(w[1]);
        c.file =
            file.is_absolute() ? file.string() : (std::filesystem::path(baseDir_) / file).string();
        if (w.size() >= 3) {
            const auto offset = ParseU32(w[2]);
            if (!offset) return Fail("flash offset \"" + w[2] + "\" is not a 32-bit number");
            c.flashOffset = *offset;
        }
        // The default name goes through the length check below too, so a long file name needs a
        // shorter name as fourth word.
        c.name = w.size() == 4 ? w[3] : file.filename().string();
        if (c.name.size() > kTableNameMax)
            return Fail("name \"" + c.name + "\" is longer than " + std::to_string(kTableNameMax) +
                        " characters");
        // Components stay in the order of their lines, which need not be the order of their
        // positions.
        m_->components.push_back(c);
        return true;
    }

    std::string baseDir_;
    Manifest* m_;
    std::string* error_;
    std::vector<std::string>* warnings_;
    std::set<std::string> seen_;
    std::set<uint32_t> positions_;
    int line_ = 0;
};

}  // namespace

// *manifest is reset first and may be partly filled after a failure. *warnings is not cleared, so
// earlier entries stay in it.
bool ParseManifest(const std::string& text, const std::string& baseDir, Manifest* manifest,
                   std::string* error, std::vector<std::string>* warnings) {
    *manifest = Manifest{};
    Parser parser(baseDir, manifest, error, warnings);
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);)
        if (!parser.Line(line, ++number)) return false;
    return parser.Finish();
}

}  // namespace pkgtool
