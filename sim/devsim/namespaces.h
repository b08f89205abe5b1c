#pragma once
// Pipes, helper children and user namespaces of the launcher and of
// process 1.

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace devsim {

struct Pipe {
    upd::UniqueFd read_end;
    upd::UniqueFd write_end;
};

// Both ends close on exec; throws Failure.
[[nodiscard]] Pipe MakePipe();
// fork, with the output flushed first so that the child repeats none of it;
// throws Failure naming what.
[[nodiscard]] pid_t Fork(const std::string& what);
// Writes text to a kernel file in one write; throws Failure.
void WriteProcFile(const std::string& path, const std::string& text);
// strerror(err) with a hint at the setting that forbids user namespaces.
[[nodiscard]] std::string WhyNoUserNamespace(int err);

// A user namespace below the caller's, and the namespaces of others
// (CLONE_NEWNET, CLONE_NEWUTS, CLONE_NEWIPC) owned by it, made by a helper
// child that holds them while the caller maps uid and gid 0 of the new
// namespace to lower (an id of the caller's user namespace, which the
// caller may map with CAP_SETUID and CAP_SETGID there).  The helper has
// ended on return.  Throws Failure; its text begins "cannot create a user
// namespace: " when the kernel refuses the namespace itself.
struct ChildNamespaces {
    upd::UniqueFd user;
    upd::UniqueFd net;  // those of others only
    upd::UniqueFd uts;
    upd::UniqueFd ipc;
};
[[nodiscard]] ChildNamespaces MakeChildNamespaces(int others, unsigned lower);

}  // namespace devsim
