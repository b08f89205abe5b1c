#include "violations.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "small_file.h"

namespace devsim {

namespace {

// The process name as ps shows it, as the fields of a JSON line: quote,
// backslash and control characters escaped.  The library carries no JSON
// library (it runs inside every device program, without a C++ runtime), so
// it does not check UTF-8: any byte past ASCII shows as U+FFFD, and
// "comm_hex" then holds all the bytes, as the other records do.
void ProcessName(char* out, size_t size) {
    char raw[64];
    if (ReadSmallFile("/proc/self/comm", raw, sizeof raw) < 0) raw[0] = '\0';
    raw[strcspn(raw, "\n")] = '\0';
    bool ascii = true;
    size_t o = static_cast<size_t>(snprintf(out, size, "\"comm\":\""));
    for (const char* p = raw; *p != '\0' && o + 8 < size; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = static_cast<char>(c);
        } else if (c < 0x20) {
            o += static_cast<size_t>(snprintf(out + o, size - o, "\\u%04x", c));
        } else if (c >= 0x80) {
            ascii = false;
            o += static_cast<size_t>(snprintf(out + o, size - o, "\xef\xbf\xbd"));
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    o += static_cast<size_t>(snprintf(out + o, size - o, "\""));
    if (!ascii) {
        o += static_cast<size_t>(snprintf(out + o, size - o, ",\"comm_hex\":\""));
        for (const char* p = raw; *p != '\0' && o + 4 < size; ++p) {
            o += static_cast<size_t>(
                snprintf(out + o, size - o, "%02x", static_cast<unsigned char>(*p)));
        }
        (void)snprintf(out + o, size - o, "\"");
    }
}

}  // namespace

void RecordViolation(const Node& n, const char* kind, uint64_t offset, uint64_t length) {
    const int saved = errno;
    char comm[256];
    ProcessName(comm, sizeof comm);
    char line[512];
    const int len =
        snprintf(line, sizeof line,
                 "{\"node\":\"%s\",\"kind\":\"%s\",\"offset\":%llu,\"length\":%llu,"
                 "\"pid\":%d,%s}\n",
                 n.name, kind, static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(length), static_cast<int>(getpid()), comm);
    char path[kPathMax];
    if (len > 0 && static_cast<size_t>(len) < sizeof line &&
        StatePath(path, sizeof path, "violations")) {
        (void)AppendLine(path, line, static_cast<size_t>(len));  // see the header
    }
    errno = saved;
}

}  // namespace devsim
