#pragma once
// The shell commands that get a file from the request's TFTP or FTP server
// into "/tmp": composed with every outside value quoted, logged with the
// password masked, run with retries.  The package and its signature are
// fetched through them.

#include <cstdint>
#include <string>

constexpr int UPDATE_FETCH_NAME_LEN = 512;  // fetch name, package path, command

// True for the transports that fetch the package into "/tmp" (TFTP, its
// alias 4, and FTP).
[[nodiscard]] bool UPDATE_TransFetchesIntoTmp(uint16_t usTransType);

// Composes in the 512-byte pszCmd the shell command that gets pszRemoteName
// from the server pszRemote into pszLocal: TFTP (block size 8192) for
// transports 0 and 4, FTP for 1 with pszUser and pszPassword.  Every outside
// value is quoted, so it reaches the client as one argument; the client's
// error output is appended to the update log.  Other transports build no
// command (pszCmd empty).  Returns 0, or -1 for a command that does not fit
// (reported).
[[nodiscard]] int UPDATE_ComposeGetCmd(uint16_t usTransType, const char* pszRemote,
                                       const char* pszUser, const char* pszPassword,
                                       const char* pszRemoteName, const char* pszLocal,
                                       char* pszCmd);

// The same command with the password masked, for the log.
[[nodiscard]] std::string UPDATE_MaskedGetCmd(uint16_t usTransType, const char* pszRemote,
                                              const char* pszUser, const char* pszRemoteName,
                                              const char* pszLocal);

// Runs a get command through the shell up to 3 times, pausing 1 s after each
// failure (the third too).  Returns 0 at the first success, else -1.
[[nodiscard]] int UPDATE_RunGetCmd(const char* pszCmd);
