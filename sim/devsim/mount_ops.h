#pragma once
// Thin wrappers of the mount system calls that throw Failure with the path.

#include <string>

#include "platform/unique_fd.h"

namespace devsim {

void MountFs(const char* type, const std::string& target, unsigned long flags,
             const std::string& data = {});
// Shows source (a file or a directory, with what is mounted below it when
// recursive) at target, which must exist and be of the same kind.
void Bind(const std::string& source, const std::string& target, bool recursive);
// An empty file to bind a file onto.
void Touch(const std::string& path, unsigned mode = 0644);
void MakeSymlink(const std::string& target, const std::string& path);
void DetachMount(const std::string& target);
// Makes the mount at target and every mount below it read-only.
void MakeReadOnly(const std::string& target);
// A detached copy of the mounts at path (with those below it when
// recursive) whose files owned by the caller's host identity show as owned
// by root of the user namespace userns, read-only when asked.  Invalid
// (errno set) where the kernel or the file system cannot map identities.
[[nodiscard]] upd::UniqueFd IdmappedTree(const std::string& path, int userns, bool recursive,
                                         bool read_only);
// Mounts a detached tree at target.
void AttachTree(const upd::UniqueFd& tree, const std::string& target);

}  // namespace devsim
