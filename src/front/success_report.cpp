#include "custom/update_custom.h"
#include "flash/flash_layout.h"
#include "front/device_reports.h"
#include "install/install_plan.h"
#include "package/image_types.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update_comm";

}  // namespace

void UPDATE_ReportSuccess(const UPDATE_PARA_S* pstPara) {
    const uint32_t uType = pstPara->UpdateType;
    // The package's own updater reports for a handed-over request.
    if ((uType & UPDATE_TYPE_HANDOVER) != 0) return;

    const uint32_t uSupport = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportType : 0;
    if (upd::CoversAll(pstPara->UpdateType, uSupport)) {
        UPDATE_REPORT("update all success!\n");
    } else {
        for (const UPDATE_IMAGE_TYPE_S& row : UPDATE_IMAGE_TYPES) {
            if ((uType & row.usFlag) != 0 && row.pszReport != nullptr) {
                UPDATE_REPORT("update %s success!\n", row.pszReport);
            }
        }
    }
    // The components are written, but the device does not hold all of its
    // customisation: said beside the success, not hidden by it.
    char szUndone[256];
    if (upd::CustomNotApplied(szUndone, sizeof szUndone)) {
        UPDATE_REPORT("update oem customisation not applied: %s\n", szUndone);
    }
}
