// The configuration file system's type.  The device's /var/runtime is a bind
// mount of a state directory, so the kernel would report the workstation's
// file system (ext4 on one host, tmpfs on another).  The statfs family
// reports, for anything on that mount, the type that the device's
// /proc/mounts names for it, with the type magic of the Linux kernel; the
// other fields stay the host's.

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdint>

#include "fd_nodes.h"
#include "real_calls.h"
#include "small_file.h"

namespace devsim {
namespace {

constexpr const char* kDeviceStateDir = "/.devsim";
constexpr const char* kRuntimeDir = "/var/runtime";

struct FsMagic {
    const char* name;
    __fsword_t magic;
};

constexpr FsMagic kFsMagics[] = {
    {"yaffs2", 0x5941ff53},
    {"jffs2",  0x72b6    },
    {"ubifs",  0x24051905},
    {"ext4",   0xef53    },
};

enum : int { kUnknown = 0, kNone = 1, kReady = 2 };

struct RuntimeMount {
    int state;  // kUnknown until the first query in a device
    uint64_t mnt_id;
    __fsword_t magic;
};

RuntimeMount g_runtime;

// The mount of what path (relative to dirfd) names; false when the kernel
// does not tell.
bool MountId(int dirfd, const char* path, int flags, uint64_t* id) {
    struct statx st;
    if (REAL(statx)(dirfd, path, flags, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0) {
        return false;
    }
    *id = st.stx_mnt_id;
    return true;
}

// The type /proc/mounts gives the configuration mount, as a magic; 0 for a
// type without one here.
__fsword_t RuntimeMagic() {
    char text[8192];
    if (ReadSmallFile("/proc/mounts", text, sizeof text) < 0) return 0;
    char* save = nullptr;
    for (char* line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char* fields = nullptr;
        (void)strtok_r(line, " ", &fields);  // the source
        const char* dir = strtok_r(nullptr, " ", &fields);
        const char* type = strtok_r(nullptr, " ", &fields);
        if (dir == nullptr || type == nullptr || strcmp(dir, kRuntimeDir) != 0) continue;
        for (const FsMagic& m : kFsMagics)
            if (strcmp(m.name, type) == 0) return m.magic;
        return 0;
    }
    return 0;
}

// Found once per process; a race only finds the same values twice.
const RuntimeMount& Runtime() {
    if (__atomic_load_n(&g_runtime.state, __ATOMIC_ACQUIRE) != kUnknown) return g_runtime;
    RuntimeMount found{kNone, 0, 0};
    // Only a device has the mount; the library's workstation tests have none.
    if (strcmp(g_state.dir, kDeviceStateDir) == 0 &&
        MountId(AT_FDCWD, kRuntimeDir, 0, &found.mnt_id)) {
        found.magic = RuntimeMagic();
        if (found.magic != 0) found.state = kReady;
    }
    g_runtime.mnt_id = found.mnt_id;
    g_runtime.magic = found.magic;
    __atomic_store_n(&g_runtime.state, found.state, __ATOMIC_RELEASE);
    return g_runtime;
}

template <typename Fs>
int Retype(int r, int dirfd, const char* path, int flags, Fs* fs) {
    if (r != 0 || !Active()) return r;
    const int saved = errno;
    const RuntimeMount& runtime = Runtime();
    uint64_t id = 0;
    if (runtime.state == kReady && MountId(dirfd, path, flags, &id) && id == runtime.mnt_id)
        fs->f_type = runtime.magic;
    errno = saved;
    return r;
}

}  // namespace
}  // namespace devsim

extern "C" {

DEVSIM_EXPORT int statfs(const char* path, struct statfs* fs) noexcept {
    return devsim::Retype(REAL(statfs)(path, fs), AT_FDCWD, path, 0, fs);
}

DEVSIM_EXPORT int statfs64(const char* path, struct statfs64* fs) noexcept {
    return devsim::Retype(REAL(statfs64)(path, fs), AT_FDCWD, path, 0, fs);
}

DEVSIM_EXPORT int fstatfs(int fd, struct statfs* fs) noexcept {
    return devsim::Retype(REAL(fstatfs)(fd, fs), fd, "", AT_EMPTY_PATH, fs);
}

DEVSIM_EXPORT int fstatfs64(int fd, struct statfs64* fs) noexcept {
    return devsim::Retype(REAL(fstatfs64)(fd, fs), fd, "", AT_EMPTY_PATH, fs);
}

}  // extern "C"
