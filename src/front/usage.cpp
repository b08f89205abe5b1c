#include "front/usage.h"

#include <cstdint>
#include <cstdio>

#include "flash/flash_layout.h"
#include "package/image_types.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr const char* kUpdaterVersion = "v2.01";

// Each line is followed by a newline; the three that end in "\n" are thus
// followed by an empty line.  The FILE lines come from the image-type
// table, between these two parts.
constexpr const char* kHeadLines[] = {
    "update software of device.\n",
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",
    "PROTOCOL:",
    "        -tftp           load remote file with tftp protocol",
    "        -ftp            load remote file with  ftp protocol",
    "        -local          load file from local path",
    "        -mycloud        load file from cloud",
    "FILE:",
};
constexpr const char* kOptionLines[] = {
    "OPTION:",
    "        -username ftp username to be used",
    "        -password ftp password to be used",
    "        -reboot   reboot  device after update",
    "        -wait     not reboot device after update",
    "        -force    force update and ignore version",
    "        -path     path of files in tftp or ftp server",
    "        -help     print help",
};

void PrintFileLines(uint32_t ulSupport) {
    for (int iRow = 1;; ++iRow) {
        const UPDATE_IMAGE_TYPE_S* pstShown = nullptr;
        for (const UPDATE_IMAGE_TYPE_S& type : UPDATE_IMAGE_TYPES) {
            if (type.iUsageRow == iRow) pstShown = &type;
        }
        if (pstShown == nullptr) return;
        if (pstShown->bUsageIfSupported && (pstShown->usFlag & ulSupport) != pstShown->usFlag) {
            continue;
        }
        UPDATE_PRINT("%s\n", pstShown->pszUsage);
    }
}

}  // namespace

void UPDATE_PrintUsage() {
    const uint32_t ulSupport = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportType : 0;
    UPDATE_PRINT("Update %s\n", kUpdaterVersion);
    for (const char* pszLine : kHeadLines) UPDATE_PRINT("%s\n", pszLine);
    PrintFileLines(ulSupport);
    for (const char* pszLine : kOptionLines) UPDATE_PRINT("%s\n", pszLine);
    // The text may be followed by an exec or an exit that skips stdio.
    (void)std::fflush(stdout);  // nothing to do about a failed flush here
}
