#pragma once
// The customisation part of the audit: does what the device's flash_tool and
// loadtools stored equal the OEM archive's configuration, boot logo and
// resources?

#include <string>
#include <vector>

#include "pkg_inspect.h"

namespace pkgtool {

struct CustomAudit {
    bool carried = false;              // the package carries an OEM archive
    std::vector<std::string> missing;  // what the device lacks or holds otherwise
    std::string detail;                // why the archive could not be audited
    [[nodiscard]] bool applied() const { return carried && missing.empty() && detail.empty(); }
};

// The entries of an OEM archive as show lists them: one line each, name,
// size (or link target) and, for an entry the updater leaves in the archive,
// why.  False with the reason when the archive cannot be read.
[[nodiscard]] bool ListOemEntries(const std::string& archive, std::vector<std::string>* lines,
                                  std::string* error);

// The OEM archive of the package at path; empty when it carries none.
[[nodiscard]] bool ReadOemArchive(const std::string& path, const PackageInfo& info,
                                  std::string* archive, std::string* error);

// Audits the customisation of the device in state against the package's
// archive.  False with the reason when the device cannot be read.
[[nodiscard]] bool AuditCustomisation(const std::string& package, const PackageInfo& info,
                                      const std::string& devsim, const std::string& state,
                                      CustomAudit* audit, std::string* error);

}  // namespace pkgtool
