#pragma once
// The state directory of a device: device.conf, the flash node geometry and
// the fixed names of its files (see sim/README.md).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_util.h"
#include "platform/unique_fd.h"

namespace devsim {

// Where the state directory is mounted inside a device.
inline constexpr const char* kDeviceStateDir = "/.devsim";

// device.conf: "key=value" lines; the value is the rest of the line.
class DeviceConf {
  public:
    [[nodiscard]] static DeviceConf Parse(std::string_view text);
    [[nodiscard]] std::string Format() const;
    [[nodiscard]] std::string Get(const std::string& key, const std::string& fallback = {}) const;
    void Set(const std::string& key, const std::string& value) { values_[key] = value; }
    [[nodiscard]] const std::map<std::string, std::string>& values() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

// One line of flash/<node>.geom.
struct NodeGeom {
    std::string node;          // "mtd5", "mmcblk0p8"
    std::string kind = "mtd";  // "mtd" or "block"
    unsigned type = 4;
    uint64_t size = 0;
    uint32_t erasesize = 0;
    uint32_t writesize = 0;
    uint32_t oobsize = 0;
    std::vector<uint64_t> bad;  // block numbers
    // The node is a window onto the flash of node `image` (empty: its own
    // image) from byte `offset` on, as a partition is a window onto its chip.
    std::string image;
    uint64_t offset = 0;
    std::string name;  // partition name, the rest of the line
};

[[nodiscard]] std::string FormatGeom(const NodeGeom& g);
[[nodiscard]] std::optional<NodeGeom> ParseGeom(const std::string& node, std::string_view line);

class StateDir {
  public:
    explicit StateDir(std::string root) : root_(std::move(root)), shown_(root_) {}
    // shown: how messages name the directory (its host path while root is
    // where a device mounts it).
    StateDir(std::string root, std::string shown)
        : root_(std::move(root)), shown_(std::move(shown)) {}
    [[nodiscard]] const std::string& root() const { return root_; }
    [[nodiscard]] std::string Path(std::string_view rel) const;
    // flash/<node>.img: what /dev/<node> is a bind mount of.
    [[nodiscard]] std::string Image(const std::string& node) const;
    // The file that holds the node's flash bytes, from g.offset on.
    [[nodiscard]] std::string DataImage(const NodeGeom& g) const;
    [[nodiscard]] std::string Geom(const std::string& node) const;

    // The state directory is the device's to write: every access by the
    // launcher opens below root() without following a link, and a planted
    // link is refused with a Failure.  Open returns an invalid descriptor
    // (errno set) for other errors.
    [[nodiscard]] upd::UniqueFd Open(const std::string& rel, int flags, unsigned mode = 0644) const;
    [[nodiscard]] std::optional<std::string> Read(const std::string& rel) const;
    // Creates or replaces rel; throws Failure.
    void Write(const std::string& rel, const std::string& text) const;
    // mkdir -p of rel; throws Failure.
    void MakeDirs(const std::string& rel) const;
    // Removes the file rel, if there is one; throws Failure.
    void Remove(const std::string& rel) const;

    // Throws Failure when device.conf is missing: the directory is no device.
    [[nodiscard]] DeviceConf ReadConf() const;
    void WriteConf(const DeviceConf& conf) const;
    // Every node of flash/, mtd nodes first, each kind in number order.
    [[nodiscard]] std::vector<NodeGeom> Nodes() const;
    // Refuses (Failure) a record that the device's programs append to or
    // count in (journal, events, violations, vclock, flash_written,
    // flash_ops) when it is there but no regular file: they would wait on
    // it for ever.
    void CheckRecords() const;

  private:
    std::string root_;
    std::string shown_;
};

using upd::JoinNumbers;

// The number at the end of a node name ("mtd11" -> 11).
[[nodiscard]] unsigned NodeNumber(std::string_view node);
// A file name that cannot leave its directory: not empty, no '/', not "."
// or "..", no NUL.
[[nodiscard]] bool IsPlainName(std::string_view name);

}  // namespace devsim
