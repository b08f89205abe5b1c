#include "violations.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "small_file.h"

namespace devsim {

namespace {

// The process name as ps shows it, in hex: the record is plain text, and a
// name may hold any byte.
void ProcessNameHex(char* out, size_t size) {
    char raw[64];
    if (ReadSmallFile("/proc/self/comm", raw, sizeof raw) < 0) raw[0] = '\0';
    raw[strcspn(raw, "\n")] = '\0';
    size_t o = 0;
    out[0] = '\0';
    for (const char* p = raw; *p != '\0' && o + 3 <= size; ++p) {
        o += static_cast<size_t>(
            snprintf(out + o, size - o, "%02x", static_cast<unsigned char>(*p)));
    }
}

}  // namespace

void RecordViolation(const Node& n, const char* kind, uint64_t offset, uint64_t length) {
    const int saved = errno;
    char comm[130];
    ProcessNameHex(comm, sizeof comm);
    char line[512];
    const int len =
        snprintf(line, sizeof line, "%s\t%s\t%llu\t%llu\t%d\t%s\n", n.name, kind,
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                 static_cast<int>(getpid()), comm);
    char path[kPathMax];
    if (len > 0 && static_cast<size_t>(len) < sizeof line &&
        StatePath(path, sizeof path, "violations")) {
        (void)AppendLine(path, line, static_cast<size_t>(len));  // see the header
    }
    errno = saved;
}

}  // namespace devsim
