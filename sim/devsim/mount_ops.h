#pragma once
// Thin wrappers of the mount system calls that throw Failure with the path.

#include <string>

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

}  // namespace devsim
