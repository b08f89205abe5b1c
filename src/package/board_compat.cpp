/*
 * Decides whether a package may go onto this board by walking the package's board list until one
 * name equals the board's type.
 */
#include <cstring>
#include <string_view>

#include "package/dollar_fields.h"
#include "package/package_format.h"
#include "package/update_version.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kMaxBoards = 64;
constexpr size_t kBoardNameLen = 19;

}  // namespace

int UPDATE_CheckBoardCompat(char* pszCompatList, const char* pszBoardType) {
    bool bListed = false;
    upd::SplitDollarFields(
        pszCompatList, UPDATE_PKG_COMPAT_SIZE, kMaxBoards, [&](std::string_view token) {
            char szBoard[kBoardNameLen + 1];
            upd::CopyText(szBoard, token);
            UPDATE_LOG("Get compatible board type: %s, pszBoardType: %s\n", szBoard, pszBoardType);
            // Both names count up to 19 characters, and a mere prefix does not match. The flag is
            // overwritten for each name, so the walk has to end at a match.
            bListed = std::strncmp(pszBoardType, szBoard, kBoardNameLen) == 0;
            return !bListed;
        });
    if (bListed) {
        UPDATE_LOG("Board Compatible\n");
        return 0;
    }
    UPDATE_REPORT("Board type is not compatible.\n");
    return -1;
}
