#pragma once
// The simulator seen from pkgtool: devsim is run as a program (never
// through a shell) and its output read through a pipe, so that pkgtool
// reads a device's flash only the way devsim shows it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pkgtool {

// One line of "devsim parts STATE".
struct DeviceNode {
    std::string node;  // "mtd4", "mmcblk0p7"
    std::string name;  // the partition's name
    uint64_t size = 0;
    uint32_t erasesize = 0;
    uint32_t writesize = 0;
    std::vector<uint64_t> bad;  // bad erase blocks, numbered within the node
};

// devsim beside this program's build: <build>/tools/pkgtool finds
// <build>/sim/devsim.  Empty when /proc/self/exe cannot be read.
[[nodiscard]] std::string DefaultDevsimPath();

// The nodes of the device in state, or nullopt with the reason in *error.
[[nodiscard]] std::optional<std::vector<DeviceNode>> ListNodes(const std::string& devsim,
                                                               const std::string& state,
                                                               std::string* error);

// What the device's flash_tool or loadtools stored under name ("devsim kept
// STATE TOOL NAME"): true with the bytes, or with nullopt when it stored
// nothing there; false with the reason in *error when devsim failed.
[[nodiscard]] bool ReadKept(const std::string& devsim, const std::string& state,
                            const std::string& tool, const std::string& name,
                            std::optional<std::string>* bytes, std::string* error);

// "devsim dump STATE NODE" running, its standard output on a pipe.
// devsim's standard error is kept aside and shown by Finish only when the
// reader needed more than it got: closing the pipe early makes devsim
// complain about a broken pipe, which is no fault.
class NodeDump {
  public:
    NodeDump() = default;
    NodeDump(NodeDump&&) = delete;
    NodeDump& operator=(NodeDump&&) = delete;
    ~NodeDump();

    // Starts devsim; false with the reason in *error.
    [[nodiscard]] bool Start(const std::string& devsim, const std::string& state,
                             const std::string& node, std::string* error);
    // The read end of the pipe.
    [[nodiscard]] int fd() const { return out_.get(); }
    // Closes the pipe and waits for devsim.  complete: the reader got all
    // it asked for.  Otherwise false with devsim's own words in *error when
    // it failed.
    [[nodiscard]] bool Finish(bool complete, std::string* error);

  private:
    upd::UniqueFd out_;
    upd::UniqueFd err_;
    pid_t pid_ = -1;
};

}  // namespace pkgtool
