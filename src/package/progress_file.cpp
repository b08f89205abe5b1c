#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "package/update_status.h"
#include "platform/command_runner.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

void WriteRateFile(uint32_t uRate) {
    // Truncated on every write so that the file only ever holds the latest
    // value.
    upd::UniqueFd fd(::open(UPDATE_RATE_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd) {
        UPDATE_LOG("failed to open %s fd %d \n", UPDATE_RATE_FILE, fd.get());
        return;
    }
    char szRate[16];
    const int len = std::snprintf(szRate, sizeof szRate, "%u", uRate);
    // Readers take whatever is there; a failed write is not retried.
    const ssize_t written = ::write(fd.get(), szRate, static_cast<size_t>(len));
    (void)written;
}

}  // namespace

void UPDATE_MixDownloadRate(uint32_t* puRate) {
    uint32_t uDlRate = 0;
    uint32_t uStat = UPDATE_DL_UNREADABLE;
    UPDATE_ReadDownloadStat(&uDlRate, &uStat);
    if (uStat == UPDATE_DL_OK || uStat == UPDATE_DL_INIT) {
        // The download covers the first half of the scale.  The file is
        // written by other code and read back as text: a rate beyond 100
        // counts as a finished download, so the sum stays within 0..200.
        *puRate = (*puRate + std::min(uDlRate, 100U)) / 2;
        return;
    }
    UPDATE_REPORT("Download failed err is[%u]\n", uStat);
    // A fixed command: nothing from outside enters it.  Best effort.
    (void)UPDATE_System("rm -rf /tmp/Program.bin /tmp/download_stat.log");
    *puRate = UPDATE_RATE_FAILED;
}

void UPDATE_SetRate(uint32_t uRate) {
    if (uRate <= 100 && g_stDownloadStat.szUrl[0] != '\0') UPDATE_MixDownloadRate(&uRate);
    WriteRateFile(uRate);
    if (uRate == UPDATE_RATE_FAILED) {
        UPDATE_SetStatus(-1, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int32_t>(uRate), 0);
    }
}

bool UPDATE_ReadCarriedRate(uint32_t* puRate) {
    if (!g_bCarriedRunning) return false;
    const upd::UniqueFile file(std::fopen(UPDATE_RATE_FILE, "r"));
    // Caught between the writer's truncation and its write: no number.
    return file && std::fscanf(file.get(), "%u", puRate) == 1;
}

// Beside the progress rather than the status file: the progress reads that
// file back to mix the rate, so its writer publishes no progress itself.
int UPDATE_WriteDownloadStat() {
    if (upd::WriteDownloadStatLine() != 0) return -1;
    UPDATE_SetRate(0);
    return 0;
}

void UPDATE_SetFailed(int32_t iErrCode) {
    UPDATE_SetRate(UPDATE_RATE_FAILED);
    UPDATE_SetStatus(iErrCode, 0, 0);
}
