#include "carried_updater.h"

#include <string>

#include "command_runner.h"
#include "text_util.h"
#include "update_log.h"
#include "update_status.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kCarriedUpdater = "/tmp/busybox";
constexpr size_t kCmdLen = 512;

}  // namespace

int UPDATE_UnpackUpdater(const UPDATE_FILE_STRUCT_S* pstEntry, const char* pszBinFile) {
    UPDATE_LOG("replace update ......\n");
    UPDATE_LOG("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
               pstEntry->szFileName, static_cast<int>(pstEntry->ulFileLength),
               static_cast<int>(pstEntry->ulFileOffset), pszBinFile);
    const int iRet = UPDATE_UnpackFile(pszBinFile, pstEntry->ulFileOffset, pstEntry->ulFileLength,
                                       kCarriedUpdater);
    if (iRet != 0) UPDATE_LOG("unpack update to %s failed.\n", kCarriedUpdater);
    return iRet;
}

int UPDATE_LaunchUpdate(const char* pszPkgDir, const char* pszWords) {
    // The words come in shell form already; the directory is an outside path.
    std::string cmd = std::string("chmod +x ") + kCarriedUpdater + ";" + kCarriedUpdater +
                      " update -local " + upd::ShellQuote(pszPkgDir);
    if (pszWords[0] != '\0') cmd += std::string(" ") + pszWords;
    cmd += " -loop";
    if (cmd.size() >= kCmdLen) {
        // Cut, the line could lose a closing quote or the "-loop"; never run it.
        UPDATE_REPORT("Launch update cmd (%s) failed\n", cmd.c_str());
        return -1;
    }
    UPDATE_LOG("%s\n", cmd.c_str());
    UPDATE_REPORT("Launch update cmd (%s)\n", cmd.c_str());
    g_bCarriedRunning = true;
    const int iRet = UPDATE_System(cmd.c_str());
    g_bCarriedRunning = false;
    if (iRet != 0) UPDATE_REPORT("Launch update cmd (%s) failed\n", cmd.c_str());
    return iRet;
}
