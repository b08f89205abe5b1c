// The device's version file, on any content: every buffer stays terminated
// within its size (the date 11 bytes, the time 9), and each value is the
// first word of the last line with its key, as a reader of lines of at
// most 127 characters sees it: the rest of a longer line is dropped, a
// NUL ends the text of its line, and a line without its value keeps what
// the caller put in the buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "package/update_version.h"

using upd::fuzz::Require;

namespace {

upd::fuzz::MemFile* g_pFile = nullptr;

constexpr std::string_view kBlanks = " \t\r\n\v\f";

struct Model {
    std::string pub = "keep-pub";
    std::string fresh = "keep-new";
    std::string inner = "keep-inn";
    std::string date = "keep-date";
    std::string time = "keeptime";
};

std::string_view Word(std::string_view& rest) {
    const size_t begin = rest.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return rest = {};
    rest.remove_prefix(begin);
    const size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

void Store(std::string_view& rest, std::string* pValue, size_t size) {
    const std::string_view word = Word(rest);
    if (!word.empty()) *pValue = std::string(word.substr(0, size - 1));
}

Model Expect(std::string_view content) {
    Model m;
    while (!content.empty()) {
        const size_t eol = content.find('\n');
        std::string_view line = content.substr(0, eol);
        content.remove_prefix(eol == std::string_view::npos ? content.size() : eol + 1);
        line = line.substr(0, 127);
        line = line.substr(0, line.find('\0'));
        const auto take = [&line](std::string_view key) {
            if (!line.starts_with(key)) return false;
            line.remove_prefix(key.size());
            return true;
        };
        if (take("PUB:")) {
            Store(line, &m.pub, 128);
        } else if (take("NEW:")) {
            Store(line, &m.fresh, 128);
        } else if (take("INN:")) {
            Store(line, &m.inner, 128);
        } else if (take("BUILD:")) {
            Store(line, &m.date, 11);
            Store(line, &m.time, 9);
        }
    }
    return m;
}

// A buffer of exactly size bytes holding text, so that a write past it is
// the sanitizer's to see.
std::unique_ptr<char[]> Buffer(size_t size, const char* pszText) {
    auto buf = std::make_unique<char[]>(size);
    std::memset(buf.get(), 0, size);
    std::memcpy(buf.get(), pszText, std::strlen(pszText));
    return buf;
}

bool Holds(const char* buf, size_t size, const std::string& want) {
    return strnlen(buf, size) < size && want == buf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    g_pFile = new upd::fuzz::MemFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;  // a version file is a few lines
    g_pFile->Hold(data, size);
    auto pub = Buffer(128, "keep-pub");
    auto fresh = Buffer(128, "keep-new");
    auto inner = Buffer(128, "keep-inn");
    auto date = Buffer(11, "keep-date");
    auto time = Buffer(9, "keeptime");
    const int iRet = upd::ReadVersionFileAt(g_pFile->path(), pub.get(), fresh.get(), inner.get(),
                                            date.get(), time.get());
    Require(iRet == 0);
    const Model m = Expect(std::string_view(reinterpret_cast<const char*>(data), size));
    Require(Holds(pub.get(), 128, m.pub));
    Require(Holds(fresh.get(), 128, m.fresh));
    Require(Holds(inner.get(), 128, m.inner));
    Require(Holds(date.get(), 11, m.date));
    Require(Holds(time.get(), 9, m.time));
    return 0;
}
