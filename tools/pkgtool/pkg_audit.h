#pragma once
// The post-update audit: does a simulated device's flash hold exactly the
// sub-images of a package, placed as the updater's flash writer puts them?

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "pkg_custom_audit.h"
#include "pkg_inspect.h"

namespace pkgtool {

enum class FlashKind { kNand, kNor, kEmmc };

enum class AuditState {
    kMatch,
    kDiffers,     // see difference
    kOutside,     // the flash offset puts the image outside its partition
    kAbsent,      // the package does not carry the component
    kNotWritten,  // configuration: the updater clears it instead
    kUnusable,    // the entry or the device cannot be audited (detail)
};

struct Difference {
    uint64_t imageOffset = 0;  // byte of the sub-image
    uint64_t nodeOffset = 0;   // where the writer put that byte in the node
    uint8_t expected = 0;
    std::optional<uint8_t> found;  // empty: the node (or its good blocks) ended first
};

struct ComponentAudit {
    std::string name;  // the role name pkgtool uses ("kernel", "activex")
    uint32_t position = 0;
    std::string node;     // "mtd4"
    uint64_t offset = 0;  // where the image starts in the node
    uint32_t length = 0;
    AuditState state = AuditState::kAbsent;
    std::optional<Difference> difference;
    std::vector<uint64_t> skipped;  // bad blocks of the node that the image passes over
    std::string detail;             // the reason, for kOutside and kUnusable
};

struct AuditReport {
    FlashKind flash = FlashKind::kNand;
    std::vector<ComponentAudit> components;
    CustomAudit custom;
    // Every component the package carries is on flash (configuration aside),
    // and the customisation of an OEM package is stored.
    [[nodiscard]] bool match() const;
};

// How the writer lays an image onto a node: from start on, passing over
// the erase blocks listed in bad (NAND; empty elsewhere).
struct Placement {
    uint64_t start = 0;
    uint32_t erasesize = 0;
    std::vector<uint64_t> bad;
};

struct CompareResult {
    std::optional<Difference> difference;  // empty: the bytes match
    std::vector<uint64_t> skipped;
};

// Compares length bytes of the package at pkgOffset with the node's bytes
// read in order from nodeFd (from its first byte), in fixed chunks.
// nullopt with errno when a read fails.
[[nodiscard]] std::optional<CompareResult> CompareImage(int pkgFd, uint64_t pkgOffset,
                                                        uint32_t length, int nodeFd,
                                                        const Placement& placement);

// Audits the package (already inspected into info) against the device in
// state through devsim.  False with the reason in *error when the device
// cannot be read at all.
[[nodiscard]] bool AuditDevice(const std::string& package, const PackageInfo& info,
                               const std::string& devsim, const std::string& state,
                               AuditReport* report, std::string* error);

}  // namespace pkgtool
