#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "package/update_version.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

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

// One number of a build date, read as "%d" would (leading blanks, a sign,
// digits) but without its overflow: the value saturates, and its last two
// digits are kept apart for the year.
struct DateField {
    bool bNegative = false;
    uint32_t ulValue = 0;  // saturates at kDateFieldMax
    unsigned uLastTwo = 0;
};

constexpr uint32_t kDateFieldMax = 1000;

// Reads a field from the start of rest; false (nothing read) when no digit
// comes, which ends the date as it ends sscanf.
bool ReadDateField(std::string_view& rest, DateField* pstField) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    rest.remove_prefix(std::min(rest.find_first_not_of(kBlanks), rest.size()));
    DateField field;
    if (rest.starts_with('-') || rest.starts_with('+')) {
        field.bNegative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        const auto digit = static_cast<unsigned>(rest[digits] - '0');
        field.ulValue = std::min(field.ulValue * 10 + digit, kDateFieldMax);
        field.uLastTwo = (field.uLastTwo * 10 + digit) % 100;
    }
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    *pstField = field;
    return true;
}

// Months and days outside their calendar range show as 00, like fields that
// cannot be read.
bool InRange(const DateField& field, uint32_t ulMax) {
    return !field.bNegative && field.ulValue >= 1 && field.ulValue <= ulMax;
}

// Reads the next line, its first kVersionLineLen - 1 characters, into
// szLine; false at the end of the file.  The rest of an overlong line is
// dropped: read as a line of its own, text far out on a "PUB:" line would
// set another key.  Only the line end ends a line, a NUL byte read as any
// other (it then ends the line's text).
bool ReadLine(FILE* file, char (&szLine)[kVersionLineLen]) {
    int c = std::getc(file);
    if (c == EOF) return false;
    size_t n = 0;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (n + 1 < sizeof szLine) szLine[n++] = static_cast<char>(c);
    }
    szLine[n] = '\0';
    return true;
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
    while (ReadLine(file.get(), szLine)) {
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
    std::string_view rest(pszBuildDate);
    DateField fields[3] = {};  // year, month, day
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0 && !rest.starts_with('-')) break;
        if (i > 0) rest.remove_prefix(1);
        if (!ReadDateField(rest, &fields[i])) break;
    }
    const unsigned uYear = fields[0].bNegative ? 0 : fields[0].uLastTwo;
    const unsigned uMonth = InRange(fields[1], 12) ? fields[1].uLastTwo : 0;
    const unsigned uDay = InRange(fields[2], 31) ? fields[2].uLastTwo : 0;
    constexpr size_t kWorkLen = 10;
    (void)std::snprintf(pszWork, kWorkLen, ".%02u%02u%02u", uYear, uMonth, uDay);  // 7 characters
    upd::AppendText(pszVersion, kVersionBufLen,
                    std::string_view(pszWork, strnlen(pszWork, kBuildSuffixMax)));
}
