#pragma once
// The lock that one update run holds from before it touches anything in
// "/tmp" until its last process ends: a second updater, however started,
// finds it taken.

namespace upd {

enum class RunLock {
    kHeld,         // this process holds it (taken now, or inherited)
    kBusy,         // another run holds it
    kUnavailable,  // the lock file cannot be used; nothing is known
};

// Takes the exclusive lock on "/tmp/update.lock" without waiting.  The lock
// stays with the process (and, through exec and the descriptor its children
// inherit, with the relocated copy and the updater it launches, which find
// it held by their own run) until the last of them ends.
[[nodiscard]] RunLock TakeRunLock();

}  // namespace upd
