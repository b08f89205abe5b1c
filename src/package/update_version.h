#pragma once
// The device's version file, the package's version head, board
// compatibility, and the version context that later rules read.

#include <cstddef>
#include <cstdint>

#define UPDATE_VERSION_FILE "/program/.version"
#define UPDATE_VERSION_FILE_ROOT "/.version"

// The process-wide version context, filled by UPDATE_CheckUpdateValid and
// read later in the same worker thread without a lock.
struct UPDATE_VERSION_INFO_S {
    char szLocalPubVersion[129];
    char szLocalNewVersion[129];
    char szLocalInnerVersion[129];
    char szImagePubVersion[129];
};
extern UPDATE_VERSION_INFO_S g_stVersionInfo;

// Empties the version context; part of upd::ResetPackageState
// ("package/package_state.h").
void UPDATE_ResetVersionInfo();

// Reads "/program/.version" (or "/.version" when it does not exist) into
// three 128-byte version buffers, an 11-byte date buffer and a time buffer of
// at least 9 bytes.  A value whose line is missing keeps the caller's text.
// Returns 0, or -1 ("open version file error\n" reported) with "Unknown" in
// the three version buffers.
[[nodiscard]] int UPDATE_ReadVersionFile(char* pszPubVersion, char* pszNewVersion,
                                         char* pszInnerVersion, char* pszBuildDate,
                                         char* pszBuildTime);

// Appends ".YYMMDD" of the build date (year-month-day) to a 128-byte version
// buffer, through a 10-byte work buffer.  YY is the last two digits of the
// year, however long it is.  A field that cannot be read or lies out of
// range (a negative year, a month outside 1 to 12, a day outside 1 to 31)
// shows as 00.
void UPDATE_FormatBuildDate(const char* pszBuildDate, char* pszWork, char* pszVersion);

// Splits the "$"-separated compatible board list in place and looks for the
// board type among its first 64 names (19 characters of each take part).
// Returns 0 when listed, -1 ("Board type is not compatible.\n") otherwise.
[[nodiscard]] int UPDATE_CheckBoardCompat(char* pszCompatList, const char* pszBoardType);

// Judges a package: version file readable, board listed, and (unless
// uForceFlag is 1) its public version newer than the device's.  Fills the
// version context and stores the head's checksum in *puCrcNum.  Returns 0,
// -2 (version file unreadable, or not newer) or -3 (board not listed).
[[nodiscard]] int UPDATE_CheckUpdateValid(uint16_t uForceFlag, char* pszHead, char* pszCompatList,
                                          uint32_t* puCrcNum);

namespace upd {

// The fields of a version head "inner$second$public$crcSum".
struct VersionHead {
    char szInnerVersion[129];
    char szSecond[33];
    char szPubVersion[129];
    char szCrcSum[33];
    int iFields;  // fields found, at most 4
};

// Splits the head (at most UPDATE_PKG_HEAD_SIZE bytes) at each "$" in place and
// copies the first four fields, each cut to its length.
void SplitVersionHead(char* pszHead, VersionHead* pstHead);

// The checksum of the head's fourth field: a signed 64-bit decimal number
// (leading blanks and a sign allowed, saturating), of which the low 32 bits
// count.
[[nodiscard]] uint32_t CrcSumValue(const char* pszCrcSum);

// UPDATE_ReadVersionFile on a given path.
[[nodiscard]] int ReadVersionFileAt(const char* pszPath, char* pszPubVersion, char* pszNewVersion,
                                    char* pszInnerVersion, char* pszBuildDate, char* pszBuildTime);

}  // namespace upd
