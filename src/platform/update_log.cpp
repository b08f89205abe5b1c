#include "platform/update_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace upd {
namespace {

// The handle is replaced only by open and close, which run in the driver
// thread while no worker exists; the atomic keeps readers well-defined.
std::atomic<FILE*> g_log{nullptr};
std::atomic<ClockFn> g_clock{nullptr};

time_t Now() {
    const ClockFn fn = g_clock.load();
    return fn != nullptr ? fn() : time(nullptr);
}

__attribute__((format(printf, 1, 0))) std::string FormatV(const char* pszFormat, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pszFormat, args);
    return text;
}

// Calendar fields are always in range; the bound only tells the compiler so.
int Field(int value, unsigned bound) {
    return static_cast<int>(static_cast<unsigned>(value) % bound);
}

void WriteRecord(const char* pszModule, int iLine, const std::string& text) {
    FILE* log = g_log.load();
    if (log == nullptr) return;
    const time_t now = Now();
    struct tm local {};
    localtime_r(&now, &local);
    char szDate[12];
    char szTime[12];
    std::snprintf(szDate, sizeof szDate, "%.4d-%.2d-%.2d", Field(local.tm_year + 1900, 10000),
                  Field(local.tm_mon + 1, 100), Field(local.tm_mday, 100));
    std::snprintf(szTime, sizeof szTime, "%.2d:%.2d:%.2d", Field(local.tm_hour, 100),
                  Field(local.tm_min, 100), Field(local.tm_sec, 100));
    // One formatted write per record, so that the stream's own lock keeps
    // records of the two threads whole.  Write errors are ignored.
    std::fprintf(log, "%s %s[%s %d]%s", szDate, szTime, pszModule, iLine, text.c_str());
    std::fflush(log);
}

void WriteConsole(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void OpenAt(const char* pszPath) {
    UPDATE_LogClose();
    FILE* log = std::fopen(pszPath, "a+");
    if (log == nullptr) {
        std::printf("Open log file %s failed\n", pszPath);
        std::fflush(stdout);
        return;
    }
    g_log.store(log);
}

}  // namespace

void LogOpenAtForTest(const char* pszPath) {
    OpenAt(pszPath);
}
void LogSetClockForTest(ClockFn fn) {
    g_clock.store(fn);
}

}  // namespace upd

void UPDATE_LogOpen() {
    upd::OpenAt(UPDATE_LOG_PATH);
}

void UPDATE_LogClose() {
    FILE* log = upd::g_log.exchange(nullptr);
    if (log != nullptr) std::fclose(log);
}

bool UPDATE_LogIsOpen() {
    return upd::g_log.load() != nullptr;
}

void upd::ResetPlatformState() {
    UPDATE_LogClose();
}

namespace upd {

bool LogAppendable() {
    // What a shell's "2>>" needs, looked at without creating anything.
    struct stat st {};
    if (::stat(UPDATE_LOG_PATH, &st) == 0) {
        return S_ISREG(st.st_mode) && ::access(UPDATE_LOG_PATH, W_OK) == 0;
    }
    return errno == ENOENT && ::stat("/var/log", &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access("/var/log", W_OK | X_OK) == 0;
}

}  // namespace upd

void UPDATE_Report(const char* pszModule, int iLine, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const std::string text = upd::FormatV(pszFormat, args);
    va_end(args);
    upd::WriteRecord(pszModule, iLine, text);
    upd::WriteConsole(text);
}

void UPDATE_Log(const char* pszModule, int iLine, const char* pszFormat, ...) {
    if (!UPDATE_LogIsOpen()) return;
    va_list args;
    va_start(args, pszFormat);
    const std::string text = upd::FormatV(pszFormat, args);
    va_end(args);
    upd::WriteRecord(pszModule, iLine, text);
}

void UPDATE_Print(const char* /*pszModule*/, int /*iLine*/, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::vprintf(pszFormat, args);
    va_end(args);
}
