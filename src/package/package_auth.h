#pragma once
// The device's check that a fetched package or image is what one of its
// trusted keys signed.  A device without a key installs as it always did.

#include <cstdint>

// The failure code of a file not proven authentic: the checksum
// mismatch's, since to the device's application both say "this file is not
// one to install; nothing was written".
constexpr int UPDATE_ERR_NOT_AUTHENTIC = -4;

// The directory of the device's trusted public keys, fixed by the build.
[[nodiscard]] const char* UPDATE_TrustedKeyDir();

// When the device holds a trusted key, gets the signature of the file at
// pszLocal to pszLocal plus ".sig" by the same transport and command form
// as the file (pszRemoteName plus ".sig" from the TFTP or FTP server; the
// HTTP(S) hook for transport 5; none for a local file, whose signature lies
// beside it) and verifies the whole file.  Without a key it logs that
// authenticity was not checked.  Returns 0 (authentic, or no key),
// UPDATE_ERR_NOT_AUTHENTIC for a signature that cannot be had or does not
// prove the file, or -1 for a key directory without a usable key (all
// reported).
[[nodiscard]] int UPDATE_AuthenticateFile(uint16_t usTransType, const char* pszRemote,
                                          const char* pszUser, const char* pszPassword,
                                          const char* pszRemoteName, const char* pszUrl,
                                          const char* pszLocal);

// The HTTP(S) download's part: gets the signature of the package at
// pszUrl into pszSigFile.  Returns 0, or the download's failure result
// (reported).
[[nodiscard]] int UPDATE_FetchSigHttp(const char* pszUrl, const char* pszSigFile);
