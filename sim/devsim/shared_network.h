#pragma once
// A network that several devices share: each device has a network of its
// own unless a boot names another one to join, such as that of a running
// device whose servers the others fetch from.

#include <string>

namespace devsim {

// Moves the calling process into the network namespace that path names
// (a file such as /proc/PID/ns/net).  Throws Failure when path is no
// network namespace, when it is the workstation's own network (the one
// devsim started in, or that of the host's process 1), or when the kernel
// refuses the move (only root may join another user's network).
void JoinSharedNetwork(const std::string& path);

}  // namespace devsim
