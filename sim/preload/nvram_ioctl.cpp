// The NVRAM driver: one file nvram/<name> per variable in the state directory.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "node_ioctl.h"
#include "real_calls.h"
#include "small_file.h"

namespace devsim {
namespace {

constexpr unsigned long kNvramGet = 0x40614;
constexpr unsigned long kNvramSet = 0x40615;
constexpr size_t kNameSize = 64;
constexpr size_t kValueSize = 5120;

struct NvramRecord {
    char szName[kNameSize];
    char szValue[kValueSize];
};
static_assert(sizeof(NvramRecord) == 5184);

int Fail(int err) {
    errno = err;
    return -1;
}

// fail/<request> holds "always" or a count of requests still to fail; a
// count is used up one request at a time, under a lock for other processes.
bool InjectedFailure(const char* request) {
    char rel[64];
    char path[kPathMax];
    snprintf(rel, sizeof rel, "fail/%s", request);
    if (!StatePath(path, sizeof path, rel)) return false;
    const int fd = REAL(open)(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool fail = false;
    if (flock(fd, LOCK_EX) == 0) {
        char text[64];
        const ssize_t n = REAL(pread64)(fd, text, sizeof text - 1, 0);
        text[n > 0 ? n : 0] = '\0';
        if (strncmp(text, "always", 6) == 0) {
            fail = true;
        } else {
            char* end = nullptr;
            const long count = strtol(text, &end, 10);
            if (end != text && count > 0) {
                fail = true;
                char left[32];
                const int len = snprintf(left, sizeof left, "%ld\n", count - 1);
                // A lost decrement only makes one more request fail.
                (void)REAL(ftruncate)(fd, 0);
                (void)REAL(pwrite64)(fd, left, static_cast<size_t>(len), 0);
            }
        }
    }
    (void)REAL(close)(fd);  // also drops the lock
    return fail;
}

// <request>_answer holds what a request that succeeds answers instead of 0,
// as a driver that returns a count would: callers must tell 0 from more.
int Answer(const char* request) {
    char rel[64];
    char path[kPathMax];
    snprintf(rel, sizeof rel, "%s_answer", request);
    char text[32];
    if (!StatePath(path, sizeof path, rel) || ReadSmallFile(path, text, sizeof text) < 0) return 0;
    char* end = nullptr;
    const long answer = strtol(text, &end, 10);
    return end != text && answer > 0 && answer < 1000000 ? static_cast<int>(answer) : 0;
}

// Names are single file names of the nvram directory: nothing that could
// reach another directory.
bool ValidName(const char* name) {
    const size_t len = strnlen(name, kNameSize);
    return len > 0 && len < kNameSize && strchr(name, '/') == nullptr &&
           strstr(name, "..") == nullptr && strcmp(name, ".") != 0;
}

bool VariablePath(char* out, size_t size, const char* name) {
    char rel[kNameSize + 8];
    snprintf(rel, sizeof rel, "nvram/%s", name);
    return StatePath(out, size, rel);
}

int Get(NvramRecord* rec) {
    if (InjectedFailure("nvram_get")) return Fail(EIO);
    if (!ValidName(rec->szName)) return Fail(EINVAL);
    char path[kPathMax];
    if (!VariablePath(path, sizeof path, rec->szName)) return Fail(ENAMETOOLONG);
    // One byte more than the field: a value of the field's size or longer
    // fills the whole field, without a terminator, as a driver that copies
    // the full field does; callers must cope with that.
    char value[kValueSize + 1] = {};
    if (ReadSmallFile(path, value, sizeof value) < 0) return -1;
    // The record changes only once the value is in hand.
    memcpy(rec->szValue, value, kValueSize);
    return Answer("nvram_get");
}

int Set(const NvramRecord* rec) {
    if (InjectedFailure("nvram_set")) return Fail(EIO);
    if (!ValidName(rec->szName)) return Fail(EINVAL);
    char path[kPathMax];
    if (!StatePath(path, sizeof path, "nvram")) return Fail(ENAMETOOLONG);
    (void)mkdir(path, 0755);  // usually there already; the write below tells
    if (!VariablePath(path, sizeof path, rec->szName)) return Fail(ENAMETOOLONG);
    if (WriteSmallFile(path, rec->szValue, strnlen(rec->szValue, kValueSize)) != 0) return -1;
    return Answer("nvram_set");
}

}  // namespace

int NvramIoctl(unsigned long request, void* arg) {
    if (request != kNvramGet && request != kNvramSet) return Fail(ENOTTY);
    if (arg == nullptr) return Fail(EFAULT);
    auto* rec = static_cast<NvramRecord*>(arg);
    return request == kNvramGet ? Get(rec) : Set(rec);
}

}  // namespace devsim
