// Preloaded into the servers that devsim starts inside a device.  A device's
// user namespace maps one group and forbids setgroups(2), yet in.tftpd and
// vsftpd insist on setting the supplementary groups when they change user.
// Asking for no group, or only the one the process has, changes nothing, so
// that request succeeds; any other still fails as the kernel says.

#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr int kMaxGroups = 256;

using SetgroupsFn = int (*)(size_t, const gid_t*);

bool OnlyOwnGroup(size_t count, const gid_t* list) {
    for (size_t i = 0; i < count; ++i) {
        if (list[i] != getegid()) return false;
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int setgroups(size_t count, const gid_t* list) {
    static const auto real = reinterpret_cast<SetgroupsFn>(dlsym(RTLD_NEXT, "setgroups"));
    const int r = real != nullptr ? real(count, list) : -1;
    if (r == 0 || errno != EPERM || !OnlyOwnGroup(count, list)) return r;
    return 0;
}

// glibc's initgroups sets the groups without going through the symbol
// above, so it is answered here with the same rule.
extern "C" __attribute__((visibility("default"))) int initgroups(const char* user, gid_t group) {
    gid_t list[kMaxGroups];
    int count = kMaxGroups;
    if (getgrouplist(user, group, list, &count) < 0) {
        errno = EINVAL;
        return -1;
    }
    return setgroups(static_cast<size_t>(count), list);
}
