/*
 * Decides whether a fetched or local file may be used, by checking a detached signature against
 * the keys of one directory. The keys are loaded first, and their state settles whether a
 * signature is needed at all. Only then is the signature brought beside the file, over the
 * transport the file itself came by, and verified with those keys.
 */
#include "package/package_auth.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "package/fetch_command.h"
#include "package/package_sig.h"
#include "package/update_request.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

// Gets the signature into sig; 0, or nonzero after a report.
int FetchSignature(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                   const char* pszPassword, const char* pszRemoteName, const char* pszUrl,
                   const std::string& sig) {
    // The HTTP path takes its own address and ignores the server, user and remote name, which
    // serve only the TFTP and FTP commands below.
    if (usTransType == UPDATE_TRANS_MYCLOUD) return UPDATE_FetchSigHttp(pszUrl, sig.c_str());
    if (!UPDATE_TransFetchesIntoTmp(usTransType)) return 0;  // beside the local file

    // A signature left by an earlier run must not stand in for this one.
    if (::unlink(sig.c_str()) != 0 && errno != ENOENT) {
        UPDATE_REPORT("cannot remove %s: %s\n", sig.c_str(), std::strerror(errno));
        return -1;
    }
    const std::string remote = std::string(pszRemoteName) + UPDATE_SIG_SUFFIX;
    // Must hold UPDATE_FETCH_NAME_LEN bytes, the limit up to which UPDATE_ComposeGetCmd fills it
    // without being told the size.
    char szCmd[UPDATE_FETCH_NAME_LEN];
    if (UPDATE_ComposeGetCmd(usTransType, pszRemote, pszUser, pszPassword, remote.c_str(),
                             sig.c_str(), szCmd) != 0)
        return -1;
    // szCmd carries the password in clear, so a masked twin is composed for the log.
    UPDATE_LOG(
        "loading cmd: %s\n",
        UPDATE_MaskedGetCmd(usTransType, pszRemote, pszUser, remote.c_str(), sig.c_str()).c_str());
    // Up to three runs with a 1 s pause after each failure, so an absent signature costs at least
    // 3 s here.
    if (UPDATE_RunGetCmd(szCmd) != 0) {
        UPDATE_REPORT("load signature file %s failed!\n", remote.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

const char* UPDATE_TrustedKeyDir() {
    return UPDATE_TRUSTED_KEY_DIR;
}

// Returns 0 to go on, -1 when the keys cannot be used, and UPDATE_ERR_NOT_AUTHENTIC when the
// signature is missing or does not verify.
int UPDATE_AuthenticateFile(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                            const char* pszPassword, const char* pszRemoteName, const char* pszUrl,
                            const char* pszLocal) {
    upd::PublicKeys keys;
    std::vector<std::string> skipped;
    std::string why;
    const upd::KeyDirState state = upd::LoadKeyDir(UPDATE_TrustedKeyDir(), &keys, &skipped, &why);
    for (const std::string& s : skipped) UPDATE_LOG("trusted key passed over: %s\n", s.c_str());
    if (state == upd::KeyDirState::kNoKey) {
        UPDATE_LOG("no trusted key in %s: authenticity of %s not checked\n", UPDATE_TrustedKeyDir(),
                   pszLocal);
        return 0;
    }
    if (state == upd::KeyDirState::kBroken) {
        // Keys were meant to be there: installing unchecked would defeat them.
        UPDATE_REPORT("authenticity check failed: %s\n", why.c_str());
        UPDATE_REPORT("%s refused, nothing written.\n", pszLocal);
        return -1;
    }

    const std::string sig = std::string(pszLocal) + UPDATE_SIG_SUFFIX;
    // Every nonzero result becomes the same code; for a local file 0 does not prove that a
    // signature exists.
    if (FetchSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszUrl, sig) !=
        0) {
        UPDATE_REPORT("authenticity check failed: no signature %s\n", sig.c_str());
        UPDATE_REPORT("%s refused, nothing written.\n", pszLocal);
        return UPDATE_ERR_NOT_AUTHENTIC;
    }
    if (!upd::VerifyFileSignature(pszLocal, sig.c_str(), keys, &why)) {
        UPDATE_REPORT("authenticity check failed: %s\n", why.c_str());
        UPDATE_REPORT("%s refused, nothing written.\n", pszLocal);
        return UPDATE_ERR_NOT_AUTHENTIC;
    }
    UPDATE_REPORT("%s is signed by a trusted key.\n", pszLocal);
    return 0;
}
