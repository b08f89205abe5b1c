#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "text_util.h"
#include "unique_fd.h"
#include "update_log.h"
#include "update_version.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kVersionBufLen = 128;
constexpr size_t kVersionLineLen = 128;  // 127 characters and the terminator
constexpr size_t kDateBufLen = 11;
constexpr size_t kTimeBufLen = 9;
constexpr size_t kBuildSuffixMax = 10;

// The next blank-separated word of rest, or an empty view when none is left.
std::string_view NextWord(std::string_view& rest) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t begin = rest.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    const size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// Stores the next word in dst (cut to size); a line without one leaves dst
// as it was.
void StoreWord(std::string_view& rest, char* dst, size_t size) {
    const std::string_view word = NextWord(rest);
    if (!word.empty()) upd::CopyText(dst, size, word);
}

bool TakeKey(std::string_view& line, std::string_view key) {
    if (!line.starts_with(key)) return false;
    line.remove_prefix(key.size());
    return true;
}

}  // namespace

namespace upd {

int ReadVersionFileAt(const char* pszPath, char* pszPubVersion, char* pszNewVersion,
                      char* pszInnerVersion, char* pszBuildDate, char* pszBuildTime) {
    const UniqueFile file(std::fopen(pszPath, "r"));
    if (!file) {
        UPDATE_REPORT("open version file error\n");
        CopyText(pszPubVersion, kVersionBufLen, "Unknown");
        CopyText(pszNewVersion, kVersionBufLen, "Unknown");
        CopyText(pszInnerVersion, kVersionBufLen, "Unknown");
        return -1;
    }
    char szLine[kVersionLineLen];
    while (std::fgets(szLine, sizeof szLine, file.get()) != nullptr) {
        std::string_view line(szLine);
        if (TakeKey(line, "PUB:")) {
            StoreWord(line, pszPubVersion, kVersionBufLen);
        } else if (TakeKey(line, "NEW:")) {
            StoreWord(line, pszNewVersion, kVersionBufLen);
        } else if (TakeKey(line, "INN:")) {
            StoreWord(line, pszInnerVersion, kVersionBufLen);
        } else if (TakeKey(line, "BUILD:")) {
            StoreWord(line, pszBuildDate, kDateBufLen);
            StoreWord(line, pszBuildTime, kTimeBufLen);
        }
    }
    return 0;
}

}  // namespace upd

int UPDATE_ReadVersionFile(char* pszPubVersion, char* pszNewVersion, char* pszInnerVersion,
                           char* pszBuildDate, char* pszBuildTime) {
    const char* pszPath =
        ::access(UPDATE_VERSION_FILE, F_OK) == 0 ? UPDATE_VERSION_FILE : UPDATE_VERSION_FILE_ROOT;
    return upd::ReadVersionFileAt(pszPath, pszPubVersion, pszNewVersion, pszInnerVersion,
                                  pszBuildDate, pszBuildTime);
}

void UPDATE_FormatBuildDate(const char* pszBuildDate, char* pszWork, char* pszVersion) {
    int iYear = 0;
    unsigned char ucMonth = 0;
    unsigned char ucDay = 0;
    // Fields that cannot be read stay 0.
    (void)std::sscanf(pszBuildDate, "%d-%hhu-%hhu", &iYear, &ucMonth, &ucDay);
    constexpr size_t kWorkLen = 10;
    std::snprintf(pszWork, kWorkLen, ".%02d%02hhu%02hhu", iYear % 100, ucMonth, ucDay);
    upd::AppendText(pszVersion, kVersionBufLen,
                    std::string_view(pszWork, strnlen(pszWork, kBuildSuffixMax)));
}
