#pragma once
// Acquisition of the package: its file names for the request's transport,
// the fetch into "/tmp" by TFTP or FTP, and the reading of its version head
// and compatible board list.

#include <cstdint>
#include <string>

#include "package/fetch_command.h"
#include "package/update_request.h"

#define UPDATE_TMP_PACKAGE "/tmp/Program.bin"

// Fills the 512-byte pszFetchName (what is asked from the server, or the
// local file whose head is read) and pszBinFile (where the package lies for
// the rest of the update) for pstPara's PathFlag, path and TransType.
void UPDATE_GetBinFileName(const UPDATE_PARA_S* pstPara, char* pszFetchName, char* pszBinFile);

// Composes in the 512-byte pszCmd the shell command that fetches the package
// into "/tmp/Program.bin" (TFTP for transports 0 and 4, FTP for 1); every
// outside value is quoted, so it reaches the client as one argument.  Other
// transports build no command (pszCmd empty); transport 5 downloads the
// package from pszUrl here.  Returns 0, -1 for a command that does not fit
// (reported), or the download's failure (2, 4 or -1, reported).
[[nodiscard]] int UPDATE_GetFetchCmd(uint16_t usTransType, const char* pszRemote,
                                     const char* pszUser, const char* pszPassword,
                                     const char* pszFetchName, const char* pszUrl, char* pszCmd);

// Fetches the package (TFTP or FTP: up to 3 attempts 1 s apart, the
// password masked in the logged command), then authenticates it with
// UPDATE_AuthenticateFile.  Returns 0 when the package is in place (always
// for a local one on a device without a key), -1 when the fetch failed
// (reported), UPDATE_GetFetchCmd's failure, or the authentication's.
[[nodiscard]] int UPDATE_FetchBinFile(uint16_t usTransType, const char* pszRemote,
                                      const char* pszUser, const char* pszPassword,
                                      const char* pszFetchName, const char* pszUrl);

// Fetches the package, then reads its first 256 bytes into pszHead and the
// next 1792 into pszCompatList (both zeroed by the caller; a short file
// leaves the rest zero).  Returns 0, the fetch's failure, or -1 when the
// package cannot be opened or read (reported).
[[nodiscard]] int UPDATE_GetBinVersion(uint16_t usTransType, const char* pszRemote,
                                       const char* pszUser, const char* pszPassword,
                                       const char* pszFetchName, const char* pszUrl, char* pszHead,
                                       char* pszCompatList);
