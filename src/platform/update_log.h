#pragma once
// The update log "/var/log/update.log" and the three message operations.
// A record is "YYYY-MM-DD hh:mm:ss[module line]" followed by the message
// text, written with one write and flushed, so records of the driver and
// the worker thread interleave whole.

#include <ctime>

#define UPDATE_LOG_PATH "/var/log/update.log"
#define UPDATE_RECORD_PATH "/var/runtime/log/update_record.log"

// Message formats are printf formats; a wrong argument type fails the build.
#define UPDATE_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

// Opens (or reopens) the log in append mode; when it cannot be opened the
// console shows "Open log file %s failed\n" and the run goes on without it.
void UPDATE_LogOpen();
void UPDATE_LogClose();
[[nodiscard]] bool UPDATE_LogIsOpen();

// Log record and console copy.
void UPDATE_Report(const char* pszModule, int iLine, const char* pszFormat, ...)
    UPDATE_PRINTF_LIKE(3, 4);
// Log record only.
void UPDATE_Log(const char* pszModule, int iLine, const char* pszFormat, ...)
    UPDATE_PRINTF_LIKE(3, 4);
// Console only.
void UPDATE_Print(const char* pszModule, int iLine, const char* pszFormat, ...)
    UPDATE_PRINTF_LIKE(3, 4);

// Each source file names its module once:
//   namespace { constexpr const char* kLogModule = "update"; }
// and then reports with UPDATE_REPORT("text %d\n", n).
#define UPDATE_REPORT(...) UPDATE_Report(kLogModule, __LINE__, __VA_ARGS__)
#define UPDATE_LOG(...) UPDATE_Log(kLogModule, __LINE__, __VA_ARGS__)
#define UPDATE_PRINT(...) UPDATE_Print(kLogModule, __LINE__, __VA_ARGS__)

namespace upd {

// The platform's part of the run state: the log handle, closed.  The test
// seams (clock, sleep, MTD requests) stay as the tests that set them left
// them, and the run lock stays with the process for the whole run.
void ResetPlatformState();

// True when the update log can take a command's error output ("2>>" of the
// log's path): /var/log exists as a directory and update.log is, or can be
// made, a writable regular file.  Creates nothing.
[[nodiscard]] bool LogAppendable();

// For tests only: open the log at another path, and read the record time
// from another clock (nullptr restores the system clock).
void LogOpenAtForTest(const char* pszPath);
using ClockFn = time_t (*)();
void LogSetClockForTest(ClockFn fn);

}  // namespace upd
