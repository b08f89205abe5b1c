#include "violations.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "small_file.h"

namespace devsim {

namespace {

// The process name as ps shows it, escaped for a JSON string.
void ProcessName(char* out, size_t size) {
    char raw[64];
    if (ReadSmallFile("/proc/self/comm", raw, sizeof raw) < 0) raw[0] = '\0';
    raw[strcspn(raw, "\n")] = '\0';
    size_t o = 0;
    for (const char* p = raw; *p != '\0' && o + 7 < size; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = static_cast<char>(c);
        } else if (c < 0x20) {
            o += static_cast<size_t>(snprintf(out + o, size - o, "\\u%04x", c));
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = '\0';
}

}  // namespace

void RecordViolation(const Node& n, const char* kind, uint64_t offset, uint64_t length) {
    const int saved = errno;
    char comm[160];
    ProcessName(comm, sizeof comm);
    char line[512];
    const int len =
        snprintf(line, sizeof line,
                 "{\"node\":\"%s\",\"kind\":\"%s\",\"offset\":%llu,\"length\":%llu,"
                 "\"pid\":%d,\"comm\":\"%s\"}\n",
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
