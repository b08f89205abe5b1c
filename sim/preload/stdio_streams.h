#pragma once
// stdio on nodes.  The C library's stdio reads and writes with its own
// internal calls, which an interposer never sees, so a stream on a node is a
// cookie stream whose reads, writes and seeks go through the flash semantics.

namespace devsim {

// Standard streams inherited on a node (a shell's "> /dev/mtd5") become
// cookie streams.  Called once by the constructor.
void ReplaceStdStreams();

}  // namespace devsim
