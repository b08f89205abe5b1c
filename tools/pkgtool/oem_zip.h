#pragma once
// Writing the OEM customisation archive: a zip archive of stored (not
// compressed) entries, as the device's unzip reads it.

#include <cstdint>
#include <string>
#include <string_view>

namespace pkgtool {

class ZipBuilder {
  public:
    // name as stored: a directory's ends in '/'.  Modes are Unix modes
    // without the file type.
    void AddDir(std::string_view name, uint32_t mode = 0755);
    void AddFile(std::string_view name, std::string_view bytes, uint32_t mode = 0644);
    void AddLink(std::string_view name, std::string_view target);
    // The whole archive: local entries, central directory, end record.
    [[nodiscard]] std::string Finish() const;

  private:
    void Add(std::string_view name, std::string_view bytes, uint32_t unixMode);
    std::string local_;
    std::string central_;
    uint32_t count_ = 0;
};

// The archive of a directory's tree under "oem/": subdirectories, regular
// files and symbolic links (kept as links), in name order.  False with the
// reason in *error for anything else or a read failure.
[[nodiscard]] bool BuildOemArchive(const std::string& dir, std::string* archive,
                                   std::string* error);

}  // namespace pkgtool
