#include "device_reports.h"
#include "flash_layout.h"
#include "update_log.h"

namespace {

constexpr const char* kLogModule = "update_comm";

// Image names by bit of UpdateType; bit 6 (handover) never gets this far.
constexpr const char* kImageNames[] = {
    /* 0  0x0001 */ "uImage",
    /* 1  0x0002 */ "program",
    /* 2  0x0004 */ "uboot",
    /* 3  0x0008 */ "config",
    /* 4  0x0010 */ "bootlogo",
    /* 5  0x0020 */ "activex",
    /* 6  0x0040 */ nullptr,
    /* 7  0x0080 */ "oem",
    /* 8  0x0100 */ "slave_uboot",
    /* 9  0x0200 */ "slave_kernel",
    /* 10 0x0400 */ "slave_program",
};

}  // namespace

void UPDATE_ReportSuccess(const UPDATE_PARA_S* pstPara) {
    const uint32_t uType = pstPara->UpdateType;
    // The package's own updater reports for a handed-over request.
    if ((uType & UPDATE_TYPE_HANDOVER) != 0) return;

    const uint32_t uSupport = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportType : 0;
    if (((uType ^ uSupport) & UPDATE_TYPE_ALL) == 0) {
        UPDATE_REPORT("update all success!\n");
        return;
    }
    unsigned uBit = 0;
    for (const char* pszName : kImageNames) {
        if ((uType & (1u << uBit)) != 0 && pszName != nullptr) {
            UPDATE_REPORT("update %s success!\n", pszName);
        }
        ++uBit;
    }
}
