#pragma once
// Names for the table positions of the layout the updater uses: "kernel"
// stands for the position the layout gives the kernel slot, "updater" and
// "oem" for the positions the package format gives them after the program's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgtool {

struct Role {
    std::string name;
    uint32_t position;
};

// The role name of a layout slot ("kernel" for the kernel's), or "" for a
// slot without one.
[[nodiscard]] std::string_view SlotRole(uint32_t slot);

// Every named role, in slot order; empty when the layout cannot be chosen.
[[nodiscard]] const std::vector<Role>& Roles();

// A position given as a decimal number or a role name.
[[nodiscard]] std::optional<uint32_t> ParsePosition(std::string_view text);

// The role names of a position ("logo_zh,logo_en"), or "" when it has none.
[[nodiscard]] std::string RolesOf(uint32_t position);

}  // namespace pkgtool
