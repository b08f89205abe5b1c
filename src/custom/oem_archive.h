#pragma once
// The entries of an OEM customisation archive (a zip archive), read from its
// central directory without trusting a length, each judged as the updater
// judges it before extraction: an entry is refused when it would land
// outside "oem/" below the extraction directory (an absolute name, a ".."
// component, a name outside "oem/", a link whose target is absolute or
// climbs, or cannot be read).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace upd {

struct OemArchiveEntry {
    std::string name;
    bool bDir = false;
    bool bLink = false;
    std::string target;                // of a link
    uint64_t ullSize = 0;              // uncompressed bytes
    uint64_t ullCentral = 0;           // where its central directory record lies
    const char* pszRefused = nullptr;  // why it is not extracted; nullptr: it is
};

// The entries of the archive at pszZip (or in bytes), in their order.  0, or
// -1 with *ppszWhy when the archive cannot be read as a zip archive (an
// entry name with control characters included: unzip cannot be told to
// leave it out).
[[nodiscard]] int ListOemArchive(const char* pszZip, std::vector<OemArchiveEntry>* pEntries,
                                 const char** ppszWhy);
[[nodiscard]] int ListOemArchiveBytes(std::string_view bytes,
                                      std::vector<OemArchiveEntry>* pEntries, const char** ppszWhy);

// The stored bytes of an entry of the archive in bytes, when they are at most
// ulMax; false when they cannot be read.
[[nodiscard]] bool ReadOemArchiveEntry(std::string_view bytes, const OemArchiveEntry& entry,
                                       size_t ulMax, std::string* pOut);

}  // namespace upd
