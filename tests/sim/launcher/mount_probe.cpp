// Tries mount operations given as words "op:path[:path]" and prints one line
// "op result" for each (0, or the errno name), so that a test can show what
// root of a device may do to the mounts it was given.  The device's own
// mount command only records its call; this one asks the kernel.
//   remount:DIR          clears the read-only flag of the mount at DIR
//   bind-remount:DIR:AT  binds DIR at AT, then clears the flag there
//   setattr:DIR:REL      clears it on a detached copy, then writes DIR/REL through it
//   umount:DIR           takes the mount at DIR away
//   bind:SRC:DIR         binds SRC over DIR
//   write:FILE           replaces FILE's bytes

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Result(int rc) {
    return rc == 0 ? 0 : errno;
}

int Write(int dirfd, const char* path) {
    const int fd = openat(dirfd, path, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0755);
    if (fd < 0) return errno;
    const bool ok = write(fd, "hacked\n", 7) == 7;
    const int err = errno;
    (void)close(fd);  // only written
    return ok ? 0 : err;
}

int SetAttr(const char* dir, const char* rel) {
    const int tree = open_tree(AT_FDCWD, dir, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) return errno;
    mount_attr attr{};
    attr.attr_clr = MOUNT_ATTR_RDONLY;
    int err = Result(mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr));
    if (err == 0) err = Write(tree, rel);
    (void)close(tree);  // only read
    return err;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const size_t colon = word.find(':');
        const std::string op = word.substr(0, colon);
        std::string a = colon == std::string::npos ? "" : word.substr(colon + 1);
        std::string b;
        if (const size_t second = a.find(':'); second != std::string::npos) {
            b = a.substr(second + 1);
            a.resize(second);
        }
        int err = EINVAL;
        if (op == "remount") {
            err = Result(mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr));
        } else if (op == "bind-remount") {
            err = Result(mount(a.c_str(), b.c_str(), nullptr, MS_BIND | MS_REC, nullptr));
            if (err == 0)
                err = Result(mount(nullptr, b.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr));
        } else if (op == "setattr") {
            err = SetAttr(a.c_str(), b.c_str());
        } else if (op == "umount") {
            err = Result(umount2(a.c_str(), MNT_DETACH));
        } else if (op == "bind") {
            err = Result(mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr));
        } else if (op == "write") {
            err = Write(AT_FDCWD, a.c_str());
        }
        std::printf("%s %s\n", op.c_str(), err == 0 ? "0" : strerrorname_np(err));
    }
    return 0;
}
