// The manufacturing information of an OEM archive, loaded with the device's
// own identity lines in place of the archive's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "custom/custom_parts.h"
#include "custom/update_custom.h"
#include "platform/command_runner.h"
#include "platform/fd_io.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kAdaptedPath = "/tmp/oem/manuinfoTmp.txt";
constexpr int kLineSize = 512;  // a piece of a line: at most 511 bytes

struct Identity {
    std::string_view key;
    size_t ulCompared;
    const char* pszCommand;
};

// Tried in this order; the first match wins.
// clang-format off
constexpr Identity kIdentities[] = {
    {"DEVICE_SERIAL_NUMBER", 20, "cat /proc/env | grep DEVICE_SERIAL_NUMBER"},
    {"MAC_ADDRESS",          11, "cat /proc/env | grep MAC_ADDRESS"         },
    {"BOARD_SERIAL_NUMBER",  19, "cat /proc/env | grep BOARD_SERIAL_NUMBER" },
};
// clang-format on

// The next piece of a line: through its line end, or 511 bytes, or the end
// of the file.  Bytes are kept as they are, NULs included.  Returns the
// piece's length, 0 at the end, -1 on a read error.
int ReadPiece(FILE* pFile, char* pcBuf) {
    int iLen = 0;
    while (iLen < kLineSize - 1) {
        const int c = getc(pFile);
        if (c == EOF) return std::ferror(pFile) != 0 ? -1 : iLen;
        pcBuf[iLen++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return iLen;
}

}  // namespace

namespace upd {

std::string_view ManuLineKey(std::string_view line) {
    const size_t ulStart = line.find_first_not_of(':');
    if (ulStart == std::string_view::npos) return {};
    const size_t ulEnd = line.find(':', ulStart);
    return line.substr(ulStart, ulEnd == std::string_view::npos ? ulEnd : ulEnd - ulStart);
}

int ManuIdentityIndex(std::string_view line) {
    const std::string_view key = ManuLineKey(line);
    for (size_t i = 0; i < std::size(kIdentities); ++i) {
        const Identity& id = kIdentities[i];
        if (key.substr(0, id.ulCompared) == id.key.substr(0, id.ulCompared)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const char* ManuIdentityCommand(int iIndex) {
    return kIdentities[iIndex].pszCommand;
}

}  // namespace upd

int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst) {
    upd::UniqueFile src(std::fopen(pszSrc, "rb"));
    if (!src) {
        UPDATE_REPORT("Read MaunInfoFile: %s failed\n", pszSrc);
        return -1;
    }
    char szCmd[512];
    if (upd::FormatText(szCmd, sizeof szCmd, "rm -rf %s", upd::ShellWord(pszDst).c_str())) {
        (void)UPDATE_System(szCmd);  // the create below truncates what may be left
    }
    // The mode the device's tools expect of the copy; the umask applies.
    upd::UniqueFd dst(open(pszDst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    if (!dst) {
        UPDATE_REPORT("Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }
    char acPiece[kLineSize];
    char szEntry[kLineSize];
    for (;;) {
        const int iLen = ReadPiece(src.get(), acPiece);
        if (iLen < 0) {
            UPDATE_REPORT("Read MaunInfoFile: %s failed\n", pszSrc);
            return -1;
        }
        if (iLen == 0) break;
        const std::string_view piece(acPiece, static_cast<size_t>(iLen));
        std::string_view out = piece;
        const int iId = upd::ManuIdentityIndex(piece);
        // A command that cannot start or prints nothing keeps the archive's line.
        if (iId >= 0 &&
            upd::ReadCommandLine(upd::ManuIdentityCommand(iId), szEntry, sizeof szEntry) == 0) {
            out = szEntry;
        }
        if (upd::WriteAll(dst.get(), out.data(), out.size()) != 0) {
            UPDATE_REPORT("Write MaunInfoFile: %s failed\n", pszDst);
            return -1;
        }
    }
    return 0;
}

int UPDATE_LoadManuInfo(const char* pszPath) {
    UPDATE_LOG("UPDATE_LoadManuInfo file : %s.\n", pszPath);
    if (access(pszPath, F_OK) != 0) return 0;
    const int iRet = UPDATE_AdaptManuInfo(pszPath, kAdaptedPath);
    if (iRet != 0) {
        UPDATE_LOG("UPDATE_AdaptManuInfo file failed: %s.\n", pszPath);
        return iRet;
    }
    char szCmd[512];
    (void)upd::FormatText(szCmd, sizeof szCmd, "loadtools %s ManuInfo", kAdaptedPath);  // fits
    UPDATE_LOG("%s\n", szCmd);
    return UPDATE_System(szCmd);
}
