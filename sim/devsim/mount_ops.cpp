#include "mount_ops.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include "sys_error.h"
#include "unique_fd.h"

namespace devsim {

void MountFs(const char* type, const std::string& target, unsigned long flags,
             const std::string& data) {
    if (mount(type, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
        ThrowSys(std::string("cannot mount ") + type + " on " + target);
    }
}

void Bind(const std::string& source, const std::string& target, bool recursive) {
    const unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    if (mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) != 0) {
        ThrowSys("cannot bind " + source + " on " + target);
    }
}

void Touch(const std::string& path, unsigned mode) {
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!fd) ThrowSys("cannot create " + path);
}

void MakeSymlink(const std::string& target, const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) ThrowSys("cannot replace " + path);
    if (symlink(target.c_str(), path.c_str()) != 0) ThrowSys("cannot create " + path);
}

void DetachMount(const std::string& target) {
    if (umount2(target.c_str(), MNT_DETACH) != 0) ThrowSys("cannot detach " + target);
}

}  // namespace devsim
