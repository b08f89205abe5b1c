#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "package/update_status.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr int kStatLineLen = 1000;
constexpr mode_t kStatFileMode = 0777;

// Formats the status line; -1 when it does not fit the 1000-byte buffer.
int FormatStatLine(const UPDATE_DOWNLOAD_STAT_S& stStat, char (&szLine)[kStatLineLen]) {
    const int len = std::snprintf(szLine, sizeof szLine, "Stat:%u,DownladRate:%u", stStat.ulStat,
                                  stStat.ulDownladRate);
    if (len < 0 || len >= kStatLineLen) {
        UPDATE_REPORT("Invalid param, maxLen=%d, strLen=%d.", kStatLineLen, len);
        return -1;
    }
    return len;
}

// Replaces the whole content of the open status file by the line.
// Opened without truncation: the content is replaced once the writer holds
// the file (and, for the writer that locks, its lock).
upd::UniqueFd OpenStatFile() {
    upd::UniqueFd fd(::open(UPDATE_DOWNLOAD_STAT_FILE, O_WRONLY | O_CREAT | O_SYNC, kStatFileMode));
    if (!fd) UPDATE_REPORT("failed to open");
    return fd;
}

bool ReplaceContent(int fd, const char* pszLine, int len) {
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, pszLine, static_cast<size_t>(len), 0) == len;
}

}  // namespace

void upd::ReadDownloadStatAt(const char* pszPath, uint32_t* puRate, uint32_t* puStat) {
    if (::access(pszPath, F_OK) != 0) {
        *puStat = UPDATE_DL_FAILED;
        *puRate = 0;
        return;
    }
    const upd::UniqueFile file(std::fopen(pszPath, "r"));
    if (!file) {
        UPDATE_REPORT("failed to open");
        return;
    }
    char szLine[kStatLineLen] = {};
    if (std::fgets(szLine, sizeof szLine, file.get()) == nullptr) szLine[0] = '\0';
    unsigned uStat = 0;
    unsigned uRate = 0;
    // A number that cannot be read counts as 0.
    (void)std::sscanf(szLine, "Stat:%u,DownladRate:%u", &uStat, &uRate);
    *puStat = uStat;
    *puRate = uRate;
}

void UPDATE_ReadDownloadStat(uint32_t* puRate, uint32_t* puStat) {
    upd::ReadDownloadStatAt(UPDATE_DOWNLOAD_STAT_FILE, puRate, puStat);
}

int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_STAT_S* pstStat) {
    if (pstStat == nullptr) {
        UPDATE_REPORT("Invalid param.");
        return -1;
    }
    pstStat->dDlTotal = 0;
    pstStat->dDlNow = 0;
    pstStat->ulStat = UPDATE_DL_INIT;
    pstStat->ulDownladRate = 0;
    std::memset(pstStat->szUrl, 0, sizeof pstStat->szUrl);
    std::memset(pstStat->szFilePath, 0, sizeof pstStat->szFilePath);

    char szLine[kStatLineLen];
    const int len = FormatStatLine(*pstStat, szLine);
    if (len < 0) return -1;
    const upd::UniqueFd fd = OpenStatFile();
    if (!fd) return -1;
    if (!ReplaceContent(fd.get(), szLine, len)) {
        UPDATE_REPORT("failed to write");
        return -1;
    }
    return 0;
}

int upd::WriteDownloadStatLine() {
    char szLine[kStatLineLen];
    const int len = FormatStatLine(g_stDownloadStat, szLine);
    if (len < 0) return -1;
    const upd::UniqueFd fd = OpenStatFile();
    if (!fd) return -1;
    // Readers in other processes take the same lock and so never see a
    // half-written line; without the lock the line is not written at all.
    if (::flock(fd.get(), LOCK_EX) == 0) {
        const bool bWritten = ReplaceContent(fd.get(), szLine, len);
        (void)::flock(fd.get(), LOCK_UN);  // closing releases it as well
        if (!bWritten) {
            UPDATE_REPORT("failed to write");
            return -1;
        }
    }
    return 0;
}
