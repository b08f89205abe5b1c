#include "package/fetch_command.h"

#include <string>

#include "package/update_request.h"
#include "platform/command_runner.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kFetchAttempts = 3;
constexpr unsigned kFetchPauseSeconds = 1;

bool IsTftp(uint16_t usTransType) {
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_TFTP_ALIAS;
}

// The client's error output goes to the update log, so that its own words
// about a failure are kept.
std::string GetCommand(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                       const std::string& password, const char* pszRemoteName,
                       const char* pszLocal) {
    std::string cmd = "mkdir -p /tmp;";
    const std::string local = upd::ShellWord(pszLocal);
    if (IsTftp(usTransType)) {
        // Get mode, remote name, local file, server, then the block size.
        cmd += "tftp -g -r " + upd::ShellQuote(pszRemoteName) + " -l " + local + " " +
               upd::ShellQuote(pszRemote) + " -b 8192";
    } else {
        cmd += "ftpget -u " + upd::ShellQuote(pszUser) + " -p " + password + " " +
               upd::ShellQuote(pszRemote) + " " + local + " " + upd::ShellQuote(pszRemoteName);
    }
    // Where the log cannot take it, the redirection alone would fail the
    // fetch: the run goes on without the client's words, as without a log.
    return upd::LogAppendable() ? cmd + " 2>>" UPDATE_LOG_PATH : cmd;
}

}  // namespace

bool UPDATE_TransFetchesIntoTmp(uint16_t usTransType) {
    return IsTftp(usTransType) || usTransType == UPDATE_TRANS_FTP;
}

int UPDATE_ComposeGetCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                         const char* pszPassword, const char* pszRemoteName, const char* pszLocal,
                         char* pszCmd) {
    pszCmd[0] = '\0';
    if (!UPDATE_TransFetchesIntoTmp(usTransType)) return 0;
    const std::string cmd = GetCommand(usTransType, pszRemote, pszUser,
                                       upd::ShellQuote(pszPassword), pszRemoteName, pszLocal);
    // A cut command would fetch something else, or nothing.
    if (!upd::CopyText(pszCmd, UPDATE_FETCH_NAME_LEN, cmd)) {
        pszCmd[0] = '\0';
        UPDATE_REPORT("fetch command too long (%zu characters)\n", cmd.size());
        return -1;
    }
    return 0;
}

std::string UPDATE_MaskedGetCmd(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                                const char* pszRemoteName, const char* pszLocal) {
    return GetCommand(usTransType, pszRemote, pszUser, upd::kPasswordMask, pszRemoteName, pszLocal);
}

int UPDATE_RunGetCmd(const char* pszCmd) {
    for (int i = 0; i < kFetchAttempts; ++i) {
        if (UPDATE_System(pszCmd) == 0) return 0;
        upd::PLAT_Sleep(kFetchPauseSeconds);
    }
    return -1;
}
