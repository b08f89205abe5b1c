#include <cstring>
#include <string_view>

#include "package_format.h"
#include "text_util.h"
#include "update_log.h"
#include "update_version.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kMaxBoards = 64;
constexpr size_t kBoardNameLen = 19;

}  // namespace

int UPDATE_CheckBoardCompat(char* pszCompatList, const char* pszBoardType) {
    // A package's list need not be terminated inside its field.
    const size_t listLen = strnlen(pszCompatList, UPDATE_PKG_COMPAT_SIZE);
    char* const pszEnd = pszCompatList + listLen;
    char* pszToken = pszCompatList;
    for (int i = 0; i < kMaxBoards && pszToken != nullptr; ++i) {
        char* const pszSep = static_cast<char*>(std::memchr(pszToken, '$', pszEnd - pszToken));
        if (pszSep != nullptr) *pszSep = '\0';
        const char* const pszStop = pszSep != nullptr ? pszSep : pszEnd;
        char szBoard[kBoardNameLen + 1];
        upd::CopyText(szBoard, std::string_view(pszToken, pszStop - pszToken));
        UPDATE_LOG("Get compatible board type: %s, pszBoardType: %s\n", szBoard, pszBoardType);
        if (std::strncmp(pszBoardType, szBoard, kBoardNameLen) == 0) {
            UPDATE_LOG("Board Compatible\n");
            return 0;
        }
        pszToken = pszSep != nullptr ? pszSep + 1 : nullptr;
    }
    UPDATE_REPORT("Board type is not compatible.\n");
    return -1;
}
