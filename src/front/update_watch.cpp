#include "front/update_watch.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "front/update_args.h"
#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kStallLimit = 600;  // polls without progress before giving up
constexpr int kStallResult = -5;
constexpr int kCountLineLen = 500;  // a line of at most 499 characters
constexpr size_t kStartLineLen = 512;

enum class Poll { kGoOn, kEnded };

struct Progress {
    int32_t iHighest = 0;          // this process's worker
    uint32_t uCarriedHighest = 0;  // the carried updater, through the progress file
    int iStalls = 0;
};

// One look at the worker status under its mutex, and during the hand-over at
// what the carried updater published: a rise of either is progress, so a
// long installation by the carried updater is not cut off (and the board
// not rebooted under it) while it keeps moving.
Poll PollStatus(int* piResult, Progress* pstProgress) {
    bool bRose = false;
    {
        const upd::StatusLock lock;
        if (g_stStatus.iErrCode != 0) {
            *piResult = g_stStatus.iErrCode;
            return Poll::kEnded;
        }
        if (g_stStatus.bDone == 1 || g_stStatus.uRate >= 100) return Poll::kEnded;
        if (g_stStatus.uRate > pstProgress->iHighest) {
            pstProgress->iHighest = g_stStatus.uRate;
            bRose = true;
        }
    }
    uint32_t uCarried = 0;
    if (UPDATE_ReadCarriedRate(&uCarried) && uCarried > pstProgress->uCarriedHighest) {
        pstProgress->uCarriedHighest = uCarried;
        bRose = true;
    }
    pstProgress->iStalls = bRose ? 0 : pstProgress->iStalls + 1;
    return Poll::kGoOn;
}

}  // namespace

void UPDATE_BeginWatch() {
    UPDATE_REPORT("Begin to start watch!\n");
}

int UPDATE_Watch() {
    int iResult = 0;
    Progress stProgress;
    bool bWorkerEnded = false;
    while (stProgress.iStalls <= kStallLimit) {
        if (PollStatus(&iResult, &stProgress) == Poll::kEnded) {
            if (iResult != 0) UPDATE_REPORT("err:%d!\n", iResult);
            return iResult;
        }
        // The worker's end is its last act, after its final status: the
        // poll right after it ends the watch.  Should a worker end without
        // one, the watch goes on at its pace to the stall limit.
        if (bWorkerEnded) {
            upd::PLAT_Sleep(1);
        } else {
            bWorkerEnded = UPDATE_SleepUnlessWorkerEnded(1);
        }
    }
    g_bWatchGaveUp = true;
    return kStallResult;
}

int FUNC_CountPid(const char* pszName) {
    if (pszName == nullptr || pszName[0] == '\0') return -1;
    const std::string cmd = "pidof " + upd::ShellQuote(pszName) + " > /tmp/psResult";
    (void)UPDATE_System(cmd.c_str());  // an empty list tells the same as a failure
    char szLine[kCountLineLen] = {};
    const int iRead = upd::ReadCommandLine("cat /tmp/psResult", szLine, sizeof szLine);
    if (iRead < 0) {
        UPDATE_LOG("FUNC_CountPid(),open pipeline err");
        return -1;
    }
    if (iRead > 0) {
        UPDATE_LOG("fgets psResult file failed");
        return -1;
    }
    // pidof separates the process ids by single blanks.
    int iCount = szLine[0] != '\0' ? 1 : 0;
    for (const char* p = szLine; *p != '\0'; ++p) {
        if (*p == ' ') ++iCount;
    }
    UPDATE_LOG("Runing %s count is: %d\n", pszName, iCount);
    (void)UPDATE_System("rm -rf /tmp/psResult");  // the next run writes it again
    return iCount;
}

void UPDATE_LogStart(int argc, char* const argv[], const UPDATE_PARA_S* pstPara) {
    // Exactly the words the parser took as the password are left out: in
    // "-u -p -p pw" the first "-p" is the user name and "pw" the password.
    const std::vector<bool> abPassword = UPDATE_PasswordWords(argc, argv);
    char szLine[kStartLineLen] = {};
    for (int i = 0; i < argc; ++i) {
        if (abPassword[static_cast<size_t>(i)]) continue;
        // A password in the download address stays out of the log.
        const std::string word = i > 0 && std::string_view(argv[i - 1]) == "-mycloud"
                                     ? upd::MaskUrlPassword(argv[i])
                                     : std::string(argv[i]);
        // A line that no longer fits ends with the last whole word.
        if (std::strlen(szLine) + word.size() + 1 > sizeof szLine - 1) break;
        upd::AppendText(szLine, word);
        upd::AppendText(szLine, " ");
    }
    UPDATE_REPORT("Start update process: %s\n", szLine);
    UPDATE_LOG("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s\n",
               pstPara->TransType, pstPara->UpdateType, pstPara->ForceFlag, pstPara->remote,
               pstPara->user);
}
