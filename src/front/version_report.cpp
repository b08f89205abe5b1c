/*
 * Collects the device's versions, board type and build date into local buffers and prints those
 * that the mode asks for. Each buffer has its fallback before the readers run, which is why their
 * results can be dropped. Both modes go through all the reads, even the one that prints a single
 * line.
 */
#include "front/device_reports.h"
#include "package/update_version.h"
#include "platform/platform_probes.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

}  // namespace

void UPDATE_ShowVersion(int iMode) {
    char szCurVersion[128] = "Unknown";
    char szNewVersion[128] = "Unknown";
    char szInnerVersion[128] = "Unknown";
    char szBoardType[128] = "Unknown";
    char szUbootRev[128] = "Unknown";
    // Room for ten characters of date and eight of time, each with its terminator.
    char szBuildDate[11] = "";
    char szBuildTime[9] = "";
    // Whatever cannot be read stays "Unknown" (date and time empty).
    (void)UPDATE_ReadVersionFile(szCurVersion, szNewVersion, szInnerVersion, szBuildDate,
                                 szBuildTime);
    (void)UPDATE_GetBoardType(szBoardType);
    (void)UPDATE_GetUbootRev(szUbootRev);
    char szWork[10];
    UPDATE_FormatBuildDate(szBuildDate, szWork, szNewVersion);

    // A mode other than these two prints nothing.
    if (iMode == UPDATE_INFO_INNER) {
        UPDATE_PRINT("Inerversion: %s\n", szInnerVersion);
    } else if (iMode == UPDATE_INFO_VERSION) {
        UPDATE_PRINT("Current version: %s\n", szCurVersion);
        UPDATE_PRINT("New Pub version: %s\n", szNewVersion);
        UPDATE_PRINT("Inerversion: %s\n", szInnerVersion);
        UPDATE_PRINT("Board type: %s\n", szBoardType);
        UPDATE_PRINT("Uboot version: %s\n", szUbootRev);
        UPDATE_PRINT("Build date: %s %s\n", szBuildDate, szBuildTime);
    }
}
