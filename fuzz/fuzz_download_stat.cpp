// The download status reader, on any file content: a line as the writer
// formats it ("Stat:%u,DownladRate:%u"), whatever follows its last digit,
// gives both numbers back; a content that is no such line gives 0 for
// what cannot be read.  Byte 0 even: the rest is the content; odd: the
// next 8 bytes are the two numbers of a written line, and the rest, after
// a character that is no digit, follows it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "package/update_status.h"

using upd::fuzz::Require;

namespace {

upd::fuzz::MemFile* g_pFile = nullptr;

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr std::string_view kDigits = "0123456789";

// The number of 1 to 9 digits at the start of text, if there is one.
bool SmallNumber(std::string_view text, uint32_t* pulValue) {
    const size_t n = std::min(text.find_first_not_of(kDigits), text.size());
    if (n == 0 || n > 9) return false;
    uint32_t ulValue = 0;
    for (size_t i = 0; i < n; ++i) ulValue = ulValue * 10 + static_cast<uint32_t>(text[i] - '0');
    *pulValue = ulValue;
    return true;
}

void Read(const std::string& content, uint32_t* puRate, uint32_t* puStat) {
    g_pFile->Hold(content.data(), content.size());
    *puRate = 0xdead;
    *puStat = 0xbeef;
    upd::ReadDownloadStatAt(g_pFile->path(), puRate, puStat);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    g_pFile = new upd::fuzz::MemFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    uint32_t uRate = 0;
    uint32_t uStat = 0;
    if ((data[0] & 1) != 0) {
        if (size < 9) return 0;
        const uint32_t ulStat = Le32(data + 1);
        const uint32_t ulRate = Le32(data + 5);
        char szLine[64];
        (void)std::snprintf(szLine, sizeof szLine, "Stat:%u,DownladRate:%u", ulStat, ulRate);
        std::string content(szLine);
        std::string tail(reinterpret_cast<const char*>(data) + 9, size - 9);
        if (!tail.empty() && tail[0] >= '0' && tail[0] <= '9') tail[0] = '\n';
        Read(content + tail, &uRate, &uStat);
        Require(uStat == ulStat && uRate == ulRate);
        return 0;
    }
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    Read(content, &uRate, &uStat);
    // What the reader sees is the first line, as a text.
    std::string_view line(content);
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    constexpr std::string_view kStat = "Stat:";
    constexpr std::string_view kRate = ",DownladRate:";
    if (!line.starts_with(kStat)) {
        Require(uStat == 0 && uRate == 0);
        return 0;
    }
    line.remove_prefix(kStat.size());
    uint32_t ulWant = 0;
    if (!SmallNumber(line, &ulWant)) return 0;
    Require(uStat == ulWant);
    line.remove_prefix(std::min(line.find_first_not_of(kDigits), line.size()));
    if (!line.starts_with(kRate)) {
        Require(uRate == 0);
        return 0;
    }
    line.remove_prefix(kRate.size());
    if (SmallNumber(line, &ulWant)) Require(uRate == ulWant);
    return 0;
}
