#pragma once
// The download of the package over HTTP or HTTPS ("-mycloud") into
// "/tmp/Program.bin", resumed from the byte reached when the server
// stalls.  Only this library links libcurl.

#include "package/update_status.h"

// Downloads pszUrl into "/tmp/Program.bin" unless a package lies there
// already (then 0 at once, no statistics written).  Returns 0 when a
// package file is in place, 2 when the file is too small (no file on the
// server, removed), 4 when the transfer failed (package and status file
// removed, progress 101), -1 when the statistics or the transfer cannot be
// set up.  Every failure is reported.
[[nodiscard]] int UPDATE_HttpDownload(const char* pszUrl);

// The transfer of pstStat->szUrl into pstStat->szFilePath, with the
// statistics and the status file following every chunk.  Returns the final
// state (UPDATE_DL_OK or UPDATE_DL_TOO_SMALL), 4 after a transfer error, -1
// for a setup error.
[[nodiscard]] int UPDATE_HttpTransfer(UPDATE_DOWNLOAD_STAT_S* pstStat);

// Gets the small file at pszUrl (a package's signature) into pszFile with
// the download's protocol and redirection limits, at most ullMaxBytes; an
// HTTP error status is a failure.  No statistics, no progress.  Returns 0,
// or -1 (reported, no file left).
[[nodiscard]] int UPDATE_HttpGetSmallFile(const char* pszUrl, const char* pszFile,
                                          unsigned long long ullMaxBytes);
