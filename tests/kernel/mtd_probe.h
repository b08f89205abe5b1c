#pragma once
// The questions that compare the simulator's flash with the Linux kernel's
// MTD, answer by answer: one line per request, the same program text on the
// kernel's NAND simulator (nandsim) and in a simulated device.

#include <string>

namespace kernel_tier {

// Asks every question of the MTD character device at path (a NAND chip of
// 128 KiB erase blocks and 2 KiB pages whose block 1 is bad, all of it
// given over to the questions) and prints "probe NAME: ANSWER" lines on
// standard output.
void ProbeMtd(const std::string& path);

// Runs the updater's flash applets on the device at path: flash_eraseall,
// flashcp of image (which fits before the bad block) and a comparison of the
// device's first bytes with it, then flashcp of acrossBad, which reaches
// into the bad block.  Prints what the applets print and
// "applet NAME: status N" lines.
void RunApplets(const std::string& updater, const std::string& image, const std::string& acrossBad,
                const std::string& path);

}  // namespace kernel_tier
