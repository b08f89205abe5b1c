// The stat family reports a node as the device it stands for: a character
// device for MTD and NVRAM nodes, a block device for eMMC partitions, with
// the device number and the zero size of a real device node.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fd_nodes.h"
#include "real_calls.h"

// The stat entry points of programs built against C libraries before 2.33.
extern "C" {
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstat(int ver, int fd, struct stat* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);
}

namespace devsim {
namespace {

constexpr unsigned kMtdMajor = 90;
constexpr unsigned kMmcMajor = 179;
constexpr unsigned kMiscMajor = 10;
constexpr unsigned kNvramMinor = 240;

dev_t NodeRdev(const Node& n) {
    switch (n.kind) {
        case NodeKind::kMtd:
            return makedev(kMtdMajor, 2 * n.number);
        case NodeKind::kBlock:
            return makedev(kMmcMajor, n.number);
        case NodeKind::kNvram:
            break;
    }
    return makedev(kMiscMajor, kNvramMinor);
}

mode_t NodeType(const Node& n) {
    return n.kind == NodeKind::kBlock ? S_IFBLK : S_IFCHR;
}

template <typename St>
int Disguise(int r, St* st) {
    if (r != 0) return r;
    if (const Node* n = NodeForStatResult(st->st_dev, st->st_ino)) {
        st->st_mode = NodeType(*n) | (st->st_mode & 07777);
        st->st_rdev = NodeRdev(*n);
        st->st_size = 0;
        st->st_blocks = 0;
    }
    return r;
}

// Each entry point, legacy or not, goes straight to the C library's call:
// through the global name it could reach an executable's own interposer
// (a sanitizer's fstat calls __fxstat), which would call it back.
int DisguisedStat(const char* path, struct stat* st) {
    return Disguise(REAL(stat)(path, st), st);
}

int DisguisedStat64(const char* path, struct stat64* st) {
    return Disguise(REAL(stat64)(path, st), st);
}

int DisguisedLstat(const char* path, struct stat* st) {
    return Disguise(REAL(lstat)(path, st), st);
}

int DisguisedLstat64(const char* path, struct stat64* st) {
    return Disguise(REAL(lstat64)(path, st), st);
}

int DisguisedFstat(int fd, struct stat* st) {
    return Disguise(REAL(fstat)(fd, st), st);
}

int DisguisedFstat64(int fd, struct stat64* st) {
    return Disguise(REAL(fstat64)(fd, st), st);
}

int DisguisedFstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return Disguise(REAL(fstatat)(dirfd, path, st, flags), st);
}

int DisguisedFstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    return Disguise(REAL(fstatat64)(dirfd, path, st, flags), st);
}

}  // namespace
}  // namespace devsim

using devsim::Disguise;

extern "C" {

DEVSIM_EXPORT int stat(const char* path, struct stat* st) noexcept {
    return devsim::DisguisedStat(path, st);
}

DEVSIM_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
    return devsim::DisguisedStat64(path, st);
}

DEVSIM_EXPORT int lstat(const char* path, struct stat* st) noexcept {
    return devsim::DisguisedLstat(path, st);
}

DEVSIM_EXPORT int lstat64(const char* path, struct stat64* st) noexcept {
    return devsim::DisguisedLstat64(path, st);
}

DEVSIM_EXPORT int fstat(int fd, struct stat* st) noexcept {
    return devsim::DisguisedFstat(fd, st);
}

DEVSIM_EXPORT int fstat64(int fd, struct stat64* st) noexcept {
    return devsim::DisguisedFstat64(fd, st);
}

DEVSIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
    return devsim::DisguisedFstatat(dirfd, path, st, flags);
}

DEVSIM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
    return devsim::DisguisedFstatat64(dirfd, path, st, flags);
}

// The version argument names the layout of struct stat; on 64-bit Linux
// every accepted version has the layout of today's struct stat.
DEVSIM_EXPORT int __xstat(int, const char* path, struct stat* st) {
    return devsim::DisguisedStat(path, st);
}
DEVSIM_EXPORT int __xstat64(int, const char* path, struct stat64* st) {
    return devsim::DisguisedStat64(path, st);
}
DEVSIM_EXPORT int __lxstat(int, const char* path, struct stat* st) {
    return devsim::DisguisedLstat(path, st);
}
DEVSIM_EXPORT int __lxstat64(int, const char* path, struct stat64* st) {
    return devsim::DisguisedLstat64(path, st);
}
DEVSIM_EXPORT int __fxstat(int, int fd, struct stat* st) {
    return devsim::DisguisedFstat(fd, st);
}
DEVSIM_EXPORT int __fxstat64(int, int fd, struct stat64* st) {
    return devsim::DisguisedFstat64(fd, st);
}
DEVSIM_EXPORT int __fxstatat(int, int dirfd, const char* path, struct stat* st, int flags) {
    return devsim::DisguisedFstatat(dirfd, path, st, flags);
}
DEVSIM_EXPORT int __fxstatat64(int, int dirfd, const char* path, struct stat64* st, int flags) {
    return devsim::DisguisedFstatat64(dirfd, path, st, flags);
}

DEVSIM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask,
                        struct statx* st) noexcept {
    const int r = REAL(statx)(dirfd, path, flags, mask, st);
    if (r != 0 || !devsim::Active()) return r;
    const dev_t dev = makedev(st->stx_dev_major, st->stx_dev_minor);
    if (const devsim::Node* n = devsim::NodeForStatResult(dev, st->stx_ino)) {
        const dev_t rdev = devsim::NodeRdev(*n);
        st->stx_mode = static_cast<__u16>(devsim::NodeType(*n) | (st->stx_mode & 07777));
        st->stx_rdev_major = major(rdev);
        st->stx_rdev_minor = minor(rdev);
        st->stx_size = 0;
        st->stx_blocks = 0;
    }
    return r;
}

}  // extern "C"
