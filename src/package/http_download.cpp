#include "package/http_download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "package/package_fetch.h"
#include "platform/command_runner.h"
#include "platform/plat_sleep.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr long kLowSpeedLimit = 1;  // bytes per second ...
constexpr long kLowSpeedTime = 30;  // ... over this many seconds
constexpr long kMaxRedirs = 3;
constexpr curl_off_t kMinPackageSize = 10240;
constexpr unsigned kChunkPauseMs = 1;
constexpr size_t kAddressLen = 256;

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// What the progress callback needs beside libcurl's figures: the bytes on
// disk before this attempt, so that the statistics describe the whole file
// and the rate goes on rising after a resume instead of starting again.
struct TransferState {
    UPDATE_DOWNLOAD_STAT_S* pstStat;
    CURL* pHandle;
    curl_off_t offset;
};

// A redirection being followed: libcurl reports the figures of its short
// body, which is not the package.
bool FollowingRedirection(CURL* h) {
    long lCode = 0;
    (void)curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lCode);  // 0 before the first answer
    return lCode >= 300 && lCode < 400;
}

// Unbuffered and flushed with a pause per chunk, so that the file holds
// every byte received when a stalled attempt ends.
size_t UPDATE_HttpWrite(void* pvData, size_t size, size_t count, void* pvStream) {
    FILE* pFile = static_cast<FILE*>(pvStream);
    const size_t written = std::fwrite(pvData, size, count, pFile);
    (void)std::fflush(pFile);  // a failed write shows in the count already
    upd::PLAT_SleepMs(kChunkPauseMs);
    // Fewer than asked for makes libcurl end the transfer with an error.
    return written;
}

// Never aborts the transfer.  While the size is unknown (libcurl reports
// a total of 0) the rate keeps its last value, 0 at the start, and so it
// does while a redirection is followed.
int UPDATE_HttpProgress(void* pvState, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t /*ulTotal*/,
                        curl_off_t /*ulNow*/) {
    const auto* pstState = static_cast<const TransferState*>(pvState);
    if (FollowingRedirection(pstState->pHandle)) return 0;
    UPDATE_DOWNLOAD_STAT_S& stStat = *pstState->pstStat;
    {
        const upd::StatusLock lock;
        stStat.ulStat = UPDATE_DL_OK;
        const curl_off_t total = dlTotal > 0 ? pstState->offset + dlTotal : 0;
        const curl_off_t now = pstState->offset + dlNow;
        stStat.dDlTotal = static_cast<double>(total);
        stStat.dDlNow = static_cast<double>(now);
        if (total > 0) {
            // In 64 bits: now * 100 stays far below the limit for any file.
            stStat.ulDownladRate =
                static_cast<uint32_t>(std::min<curl_off_t>(now * 100 / total, 100));
        }
    }
    // Publishing takes the status mutex again; the transfer goes on if the
    // status file cannot be written.
    (void)UPDATE_WriteDownloadStat();
    return 0;
}

void SetOptions(CURL* h, const char* pszAddress, FILE* pFile, TransferState* pstState,
                char* pszError) {
    // Setting a known option to a valid value does not fail.
    (void)curl_easy_setopt(h, CURLOPT_URL, pszAddress);
    (void)curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &UPDATE_HttpWrite);
    (void)curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    (void)curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
    (void)curl_easy_setopt(h, CURLOPT_WRITEDATA, pFile);
    (void)curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &UPDATE_HttpProgress);
    (void)curl_easy_setopt(h, CURLOPT_XFERINFODATA, pstState);
    (void)curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    (void)curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirs);
    // The address comes from outside: it, and every redirection, may only
    // name an HTTP or HTTPS server, never a local file or another protocol.
    (void)curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    (void)curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl's own words for a failure (an untrusted certificate, a
    // refused connection) tell the operator what to mend.
    (void)curl_easy_setopt(h, CURLOPT_ERRORBUFFER, pszError);
}

curl_off_t InfoOffT(CURL* h, CURLINFO info) {
    curl_off_t value = 0;
    if (curl_easy_getinfo(h, info, &value) != CURLE_OK) return 0;
    return value;
}

}  // namespace

int UPDATE_HttpTransfer(UPDATE_DOWNLOAD_STAT_S* pstStat) {
    if (pstStat == nullptr) {
        UPDATE_REPORT("Invalid param.\n");
        return -1;
    }
    upd::UniqueFile file(std::fopen(pstStat->szFilePath, "w+be"));
    if (!file) {
        UPDATE_REPORT("Fail to open file\n");
        return -1;
    }
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);  // before any I/O: cannot fail
    char szAddress[kAddressLen];
    (void)std::snprintf(szAddress, sizeof szAddress, "%s", pstStat->szUrl);  // cut at 255
    const CurlHandle h(curl_easy_init());
    if (!h) {
        UPDATE_REPORT("NULL pointer");
        return -1;
    }
    TransferState stState{pstStat, h.get(), 0};
    char szError[CURL_ERROR_SIZE] = "";
    SetOptions(h.get(), szAddress, file.get(), &stState, szError);

    // The byte total and the resume offset are 64-bit, so that packages
    // past 2 GiB resume at the right byte.
    CURLcode rc = CURLE_OK;
    curl_off_t announced = 0;
    curl_off_t received = 0;
    curl_off_t lastOffset = 0;
    do {
        szError[0] = '\0';
        lastOffset = stState.offset;
        rc = curl_easy_perform(h.get());
        long lCode = 0;
        (void)curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &lCode);  // 0 when none came
        if (rc != CURLE_OK || lCode != 200) {
            UPDATE_REPORT("Http breakpoint transmission fails. err is %d/%d\n",
                          static_cast<int>(rc), static_cast<int>(lCode));
        }
        announced = std::max<curl_off_t>(InfoOffT(h.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T), 0);
        received = InfoOffT(h.get(), CURLINFO_SIZE_DOWNLOAD_T);
        stState.offset += received;
        (void)curl_easy_setopt(h.get(), CURLOPT_RESUME_FROM_LARGE, stState.offset);
    } while (rc == CURLE_OPERATION_TIMEDOUT && received != 0 && announced != received);

    if (rc != CURLE_OK) {
        UPDATE_REPORT("download error: %s\n",
                      szError[0] != '\0' ? szError : curl_easy_strerror(rc));
        pstStat->ulStat = UPDATE_DL_FAILED;
        file.reset();
        (void)UPDATE_WriteDownloadStat();  // the removal below follows either way
        // A fixed command: nothing from outside enters it.  Best effort.
        (void)UPDATE_System("rm -rf " UPDATE_TMP_PACKAGE " " UPDATE_DOWNLOAD_STAT_FILE);
        UPDATE_REPORT("Fail to call curl_easy_perform, err:%d", static_cast<int>(rc));
        return UPDATE_DL_FAILED;
    }
    // The size the server announced for the whole file: a resumed last
    // attempt announces only the rest, which may well be short.
    if (lastOffset + announced >= kMinPackageSize) {
        pstStat->ulStat = UPDATE_DL_OK;
    } else {
        pstStat->ulStat = UPDATE_DL_TOO_SMALL;
        (void)UPDATE_WriteDownloadStat();  // publishes 101 and removes the file
        UPDATE_REPORT("File too small, maybe no file on website.");
    }
    return static_cast<int>(pstStat->ulStat);
}

int UPDATE_HttpGetSmallFile(const char* pszUrl, const char* pszFile,
                            unsigned long long ullMaxBytes) {
    // A file left by an earlier run must not stand in for this one.
    (void)::unlink(pszFile);  // absent is the normal case
    upd::UniqueFile file(std::fopen(pszFile, "wbe"));
    const CurlHandle h(curl_easy_init());
    if (!file || !h) {
        UPDATE_REPORT("cannot download %s\n", pszFile);
        return -1;
    }
    char szError[CURL_ERROR_SIZE] = "";
    CURL* c = h.get();
    (void)curl_easy_setopt(c, CURLOPT_URL, pszUrl);
    (void)curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &UPDATE_HttpWrite);
    (void)curl_easy_setopt(c, CURLOPT_WRITEDATA, file.get());
    (void)curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    (void)curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
    (void)curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    (void)curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirs);
    (void)curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    (void)curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    (void)curl_easy_setopt(c, CURLOPT_ERRORBUFFER, szError);
    (void)curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    (void)curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ullMaxBytes));
    const CURLcode rc = curl_easy_perform(c);
    // The size limit holds for a transfer without announced length too.
    const bool bTooLarge = rc == CURLE_OK && static_cast<unsigned long long>(InfoOffT(
                                                 c, CURLINFO_SIZE_DOWNLOAD_T)) > ullMaxBytes;
    file.reset();
    if (rc != CURLE_OK || bTooLarge) {
        UPDATE_REPORT(
            "download error: %s\n",
            bTooLarge ? "file too large" : (szError[0] != '\0' ? szError : curl_easy_strerror(rc)));
        (void)::unlink(pszFile);
        return -1;
    }
    return 0;
}

int UPDATE_HttpDownload(const char* pszUrl) {
    // A package already there is taken as the download, whoever put it there;
    // the checks that follow decide whether it is installed.
    if (::access(UPDATE_TMP_PACKAGE, F_OK) == 0) return 0;
    const int iRet = UPDATE_InitDownloadStat(&g_stDownloadStat);
    if (iRet != 0) {
        UPDATE_REPORT("failed to init download stat");
        return iRet;
    }
    (void)upd::CopyText(g_stDownloadStat.szUrl, pszUrl);  // the request holds at most 255
    (void)upd::CopyText(g_stDownloadStat.szFilePath, UPDATE_TMP_PACKAGE);
    return UPDATE_HttpTransfer(&g_stDownloadStat);
}
