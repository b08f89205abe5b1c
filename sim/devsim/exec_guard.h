#pragma once
// The device's flash and NVRAM reach a program through the flash library,
// which the dynamic loader preloads (/etc/ld.so.preload).  A statically
// linked program has no loader: it would open the flash images as plain
// files (MEMGETINFO fails with ENOTTY, a write overwrites the stored
// complement) and pass or fail for reasons no device has.  Process 1
// therefore watches every execve and execveat of the device through a
// seccomp listener and refuses a static program with a message.

#include <string>

#include "platform/unique_fd.h"

namespace devsim {

// Installs the filter on the calling process, which every process it starts
// afterwards inherits, and returns the listener.  An empty descriptor and a
// reason in *why where the kernel has no seccomp listeners.
[[nodiscard]] upd::UniqueFd InstallExecGuard(std::string* why);

// Answers one exec waiting on the listener: lets a dynamically linked
// program (and anything that is not a static ELF program) start, and fails
// a static one with EACCES after printing
// "devsim: PATH is a statically linked program, which the device's flash
// does not reach; refused" on standard error.
void AnswerExec(int listener);

// Whether the ELF file (or the interpreter of the "#!" script) open at fd is
// a statically linked program: no PT_INTERP, and either not
// position-independent or a static PIE (DF_1_PIE without an interpreter).
// The dynamic loader itself, run as a program, is neither.
[[nodiscard]] bool IsStaticProgram(int fd);

}  // namespace devsim
