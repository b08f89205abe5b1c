#pragma once
// A device's flash node as a tool sees it: opened through /dev, so that the
// preloaded library applies the erase and write rules of real flash.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace devsim {

class FlashNode {
  public:
    // Opens path for reading and writing and asks for its MTD geometry; a
    // node without one (an eMMC partition) is written plainly.  False with
    // errno set when the node cannot be opened.
    [[nodiscard]] bool Open(const std::string& path);

    [[nodiscard]] bool is_mtd() const { return mtd_; }
    [[nodiscard]] uint64_t size() const { return size_; }
    [[nodiscard]] uint32_t erasesize() const { return erasesize_; }
    [[nodiscard]] uint32_t writesize() const { return writesize_; }

    // The erase block at offset is marked bad (never true off MTD).
    [[nodiscard]] bool IsBad(uint64_t offset) const;
    [[nodiscard]] bool Erase(uint64_t offset, uint64_t length) const;
    [[nodiscard]] bool Write(uint64_t offset, std::string_view data) const;

  private:
    upd::UniqueFd fd_;
    bool mtd_ = false;
    uint64_t size_ = 0;
    uint32_t erasesize_ = 1;
    uint32_t writesize_ = 1;
};

}  // namespace devsim
