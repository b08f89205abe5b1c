/*
 * Joins a network namespace named by a path. One descriptor is opened, checked for its type,
 * compared with the two namespaces that are refused and then passed to setns, so the checks and
 * the move concern the same namespace even if the path is replaced meanwhile.
 */
#include "shared_network.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {
namespace {

// Device and inode together identify a namespace; stat follows the /proc link to it, where lstat
// would describe the link.
bool SameFile(const struct stat& a, const char* path) {
    struct stat b {};
    return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void JoinSharedNetwork(const std::string& path) {
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open the network " + path);
    // On a file that is no namespace the ioctl gives -1, which fails this comparison too.
    if (ioctl(fd.get(), NS_GET_NSTYPE) != CLONE_NEWNET)
        ThrowMsg(path + " is not a network namespace");
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) ThrowSys("cannot read " + path);
    // The workstation's network would put its interfaces and every host
    // service within the device's reach.
    if (SameFile(st, "/proc/self/ns/net") || SameFile(st, "/proc/1/ns/net"))
        ThrowMsg(path + " is the workstation's network; refused");
    if (setns(fd.get(), CLONE_NEWNET) != 0) {
        const int err = errno;
        std::string why = std::strerror(err);
        if (err == EPERM) why += " (a shared network needs devsim run as root)";
        ThrowMsg("cannot join the network " + path + ": " + why);
    }
}

}  // namespace devsim
