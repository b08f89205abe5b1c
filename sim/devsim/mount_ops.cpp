/*
 * Wraps mount calls and two path helpers so that a failure throws with the path in its message.
 * IdmappedTree is the exception: it returns an empty descriptor, which the caller must test before
 * handing it to AttachTree, the step that makes the prepared tree visible at a path.
 */
#include "mount_ops.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {

void MountFs(const char* type, const std::string& target, unsigned long flags,
             const std::string& data) {
    if (mount(type, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
        ThrowSys(std::string("cannot mount ") + type + " on " + target);
    }
}

void Bind(const std::string& source, const std::string& target, bool recursive) {
    // Without MS_REC, file systems mounted below source are missing from target.
    const unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    if (mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) != 0) {
        ThrowSys("cannot bind " + source + " on " + target);
    }
}

void Touch(const std::string& path, unsigned mode) {
    // There is no O_TRUNC, so an existing file keeps its content.
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!fd) ThrowSys("cannot create " + path);
}

void MakeSymlink(const std::string& target, const std::string& path) {
    // symlink fails on an existing name, so the old entry goes first; having none is fine.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) ThrowSys("cannot replace " + path);
    if (symlink(target.c_str(), path.c_str()) != 0) ThrowSys("cannot create " + path);
}

void DetachMount(const std::string& target) {
    // MNT_DETACH works on a busy mount: it leaves the tree now and is released when its last user
    // is done.
    if (umount2(target.c_str(), MNT_DETACH) != 0) ThrowSys("cannot detach " + target);
}

void MakeReadOnly(const std::string& target) {
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(AT_FDCWD, target.c_str(), AT_RECURSIVE, &attr, sizeof attr) != 0) {
        ThrowSys("cannot make " + target + " read-only");
    }
}

upd::UniqueFd IdmappedTree(const std::string& path, int userns, bool recursive, bool read_only) {
    const unsigned deep = recursive ? AT_RECURSIVE : 0;
    upd::UniqueFd tree(
        open_tree(AT_FDCWD, path.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | deep));
    if (!tree) return tree;
    mount_attr attr{};
    // The kernel sets an ID mapping only on a mount not yet attached anywhere, hence the clone
    // above.
    attr.attr_set = MOUNT_ATTR_IDMAP | (read_only ? MOUNT_ATTR_RDONLY : 0);
    attr.userns_fd = static_cast<uint64_t>(userns);
    // The empty path with AT_EMPTY_PATH means the tree itself. On failure the descriptor closes
    // and the clone goes with it.
    if (mount_setattr(tree.get(), "", AT_EMPTY_PATH | deep, &attr, sizeof attr) != 0) return {};
    return tree;
}

void AttachTree(const upd::UniqueFd& tree, const std::string& target) {
    if (move_mount(tree.get(), "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        ThrowSys("cannot mount on " + target);
    }
}

}  // namespace devsim
