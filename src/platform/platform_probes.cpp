/*
 * Answers questions about the running system by scanning text from /proc, read through a cat pipe
 * or directly, one buffer at a time. The identity calls share one reader and the command-line
 * checks another, and the stream owners close on every return path. Stopping the collectors first
 * counts the partitions, then issues one command per index.
 */
#include "platform/platform_probes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

// ReadIdentity receives no size, so each caller must supply at least this many bytes.
constexpr size_t kIdentityBufLen = 128;  // the callers' buffers
constexpr int kCmdlineLineLen = 256;     // 255 characters and the terminator
constexpr int kMountsPieceLen = 50;
constexpr int kMtdPieceLen = 512;

int ReadIdentity(const char* pszCmd, char* pszOut) {
    const upd::UniquePipe pipe(::popen(pszCmd, "r"));
    if (!pipe) {
        upd::CopyText(pszOut, kIdentityBufLen, "Unknown");
        return -1;
    }
    char szLine[256] = {};
    // A line starting with a NUL byte counts as nothing read: there is no
    // last character to drop.
    if (std::fgets(szLine, sizeof szLine, pipe.get()) == nullptr || szLine[0] == '\0') {
        upd::CopyText(pszOut, kIdentityBufLen, "Unknown");
        return -1;
    }
    // The check above guarantees at least one character, so len - 1 cannot wrap: "abc\n" has len 4
    // and "abc" is copied.
    const size_t len = std::strlen(szLine);
    upd::CopyText(pszOut, kIdentityBufLen, std::string_view(szLine, len - 1));
    return 0;
}

int CmdlineHas(const char* pszWord) {
    const upd::UniquePipe pipe(::popen("cat /proc/cmdline", "r"));
    if (!pipe) return -1;
    char szLine[kCmdlineLineLen] = {};
    if (std::fgets(szLine, sizeof szLine, pipe.get()) == nullptr) return -1;
    // A plain substring match, so the word also counts inside a longer one, as in
    // "rootfstype=ext4".
    return std::strstr(szLine, pszWord) != nullptr ? 0 : -1;
}

}  // namespace

int UPDATE_GetBoardType(char* pszBoardType) {
    return ReadIdentity("cat /proc/board_type", pszBoardType);
}

int UPDATE_GetUbootRev(char* pszUbootRev) {
    return ReadIdentity("cat /proc/uboot_rev", pszUbootRev);
}

int UPDATE_CmdlineHasYaffs2() {
    return CmdlineHas("yaffs2");
}
int UPDATE_CmdlineHasJffs2() {
    return CmdlineHas("jffs2");
}
int UPDATE_CmdlineHasSquashfs() {
    return CmdlineHas("squashfs");
}
int UPDATE_CmdlineHasExt4() {
    return CmdlineHas("ext4");
}

int UPDATE_RuntimeOnUbi() {
    const upd::UniqueFile file(std::fopen("/proc/mounts", "r"));
    if (!file) {
        UPDATE_REPORT("fopen /proc/mounts is error \r\n");
        return -1;
    }
    // The volume name begins its line, so the first piece of a long line
    // is enough.
    char szPiece[kMountsPieceLen];
    // Each piece holds up to 49 characters, and the 19 searched for fit in a line's first piece.
    while (std::fgets(szPiece, sizeof szPiece, file.get()) != nullptr) {
        if (std::strstr(szPiece, "ubi1_0 /var/runtime") != nullptr) return 0;
    }
    return -1;
}

int UPDATE_CountMtd() {
    const upd::UniqueFile file(std::fopen("/proc/mtd", "r"));
    if (!file) {
        UPDATE_REPORT("Failed to open %s\n", std::strerror(errno));
        // Zero rather than -1, so that UPDATE_KillJffs2Gc can use the result as a loop bound and
        // then runs no command.
        return 0;
    }
    int count = 0;
    char szPiece[kMtdPieceLen];
    while (std::fgets(szPiece, sizeof szPiece, file.get()) != nullptr) {
        // The heading line of /proc/mtd begins with "dev:" and is therefore not counted.
        if (std::strncmp(szPiece, "mtd", 3) == 0) ++count;
    }
    return count;
}

void UPDATE_KillJffs2Gc() {
    const int count = UPDATE_CountMtd();
    // A count of 3 targets jffs2_gcd_mtd0 to jffs2_gcd_mtd2: the numbering is taken to start at 0
    // without gaps.
    for (int i = 0; i < count; ++i) {
        char szCmd[512];
        std::snprintf(szCmd, sizeof szCmd, "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_REPORT("kill cmd %s\n", szCmd);
        (void)UPDATE_System(szCmd);  // a partition without a collector only fails here
    }
}
