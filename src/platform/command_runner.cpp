#include "platform/command_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kCmdBufLen = 512;  // a line of at most 511 characters
constexpr size_t kMaxWords = 30;
constexpr size_t kWordSlotLen = 64;  // a word of at most 63 characters
constexpr size_t kWordSlots = kMaxWords + 1;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

constexpr bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

// Reports every status change of the child; true once it has ended.
bool ReportWaitStatus(pid_t pid, int status) {
    if (WIFSIGNALED(status)) {
        UPDATE_REPORT("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
        return true;
    }
    if (WIFSTOPPED(status)) {
        UPDATE_REPORT("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(status));
    } else if (WIFCONTINUED(status)) {
        UPDATE_REPORT("%d continued by signal\n", static_cast<int>(pid));
    }
    return WIFEXITED(status);
}

}  // namespace

int UPDATE_SystemStatus(const char* pszCmd) {
    return std::system(pszCmd);
}

int UPDATE_System(const char* pszCmd) {
    const int status = UPDATE_SystemStatus(pszCmd);
    if (status == 0) return 0;
    if (status > 0 && (status & 0x7f) == 0) return (status >> 8) & 0xff;
    return -1;
}

int UPDATE_ExecCmd(const char* pszCmd) {
    const size_t ulLen = std::strlen(pszCmd);
    if (ulLen >= kCmdBufLen) {
        UPDATE_REPORT("Invalid argument: cmd len %d\n", static_cast<int>(ulLen));
        return -1;
    }

    std::unique_ptr<char, FreeDeleter> pWords(
        static_cast<char*>(std::calloc(kWordSlots, kWordSlotLen)));
    if (!pWords) return errno;

    char szLine[kCmdBufLen];
    upd::CopyText(szLine, pszCmd);
    char* apszArgv[kWordSlots] = {};
    size_t ulCount = 0;
    const std::string_view line(szLine);
    size_t pos = 0;
    while (true) {
        while (pos < line.size() && IsSeparator(line[pos])) ++pos;
        if (pos == line.size()) break;
        size_t end = pos;
        while (end < line.size() && !IsSeparator(line[end])) ++end;
        const std::string_view word = line.substr(pos, end - pos);
        if (ulCount == kMaxWords || word.size() >= kWordSlotLen) {
            UPDATE_REPORT("Invalid argument: arg num %d arg len %d\n", static_cast<int>(ulCount),
                          static_cast<int>(word.size()));
            return -1;
        }
        char* pszSlot = pWords.get() + ulCount * kWordSlotLen;
        upd::CopyText(pszSlot, kWordSlotLen, word);
        apszArgv[ulCount++] = pszSlot;
        pos = end;
    }
    apszArgv[ulCount] = nullptr;
    return UPDATE_RunArgv(apszArgv);
}

// fork rather than vfork: the child may report a failed exec through the
// message operations (heap, stdio, the log stream), which a vfork child
// sharing the caller's memory must not do.  glibc resets the heap and stdio
// locks in a fork child, so the report is safe even beside the worker thread.
int UPDATE_RunArgv(char* const argv[]) {
    if (argv[0] == nullptr) {
        // An empty line names no program: the same answer as a missing one.
        UPDATE_REPORT("Failed to exe cmd %s\n", std::strerror(ENOENT));
        return 1;
    }
    // Pending console text would otherwise be written twice, once by the
    // child's report.
    (void)std::fflush(stdout);  // nothing to do about a failed flush here
    const pid_t pid = fork();
    if (pid < 0) {
        UPDATE_REPORT("Failed to vfork %s\n", std::strerror(errno));
        return pid;
    }
    if (pid == 0) {
        execv(argv[0], argv);
        UPDATE_REPORT("Failed to exe cmd %s\n", std::strerror(errno));
        _exit(1);
    }

    int status = 0;
    while (true) {
        if (waitpid(pid, &status, WUNTRACED | WCONTINUED) < 0) {
            // A signal handled by the caller interrupts the wait, not the child.
            if (errno == EINTR) continue;
            UPDATE_REPORT("Failed to waitpid %s\n", std::strerror(errno));
            return -1;
        }
        if (ReportWaitStatus(pid, status)) break;
    }
    return WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
}

namespace upd {

bool IsExecWord(const char* pszText) {
    const std::string_view text(pszText);
    if (text.empty() || text.size() >= kWordSlotLen) return false;
    for (const char c : text) {
        if (IsSeparator(c)) return false;
    }
    return true;
}

int ReadCommandLine(const char* pszCmd, char* pszLine, int iSize) {
    const UniquePipe pipe(::popen(pszCmd, "r"));
    if (!pipe) return -1;
    if (std::fgets(pszLine, iSize, pipe.get()) == nullptr) {
        if (iSize > 0) pszLine[0] = '\0';
        return 1;
    }
    return 0;
}

}  // namespace upd
