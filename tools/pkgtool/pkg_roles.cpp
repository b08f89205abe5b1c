/*
 * Ties role names to table positions for the layout that UPDATE_InitFlashLayout chooses. MakeRoles
 * builds the list on the first call of Roles, and ParsePosition and RolesOf search it in opposite
 * directions. SlotRole reads only the constant name table and works without a layout. When no
 * layout can be chosen the list is empty, so numbers still parse but names do not.
 */
#include "pkg_roles.h"

#include <charconv>

#include "flash/flash_layout.h"
#include "package/package_format.h"

namespace pkgtool {
namespace {

struct SlotName {
    uint32_t slot;
    const char* name;
};

constexpr SlotName kSlotNames[] = {
    {UPDATE_IMG_UBOOT,         "uboot"        },
    {UPDATE_IMG_LOGO_ZH,       "logo_zh"      },
    {UPDATE_IMG_CONFIG,        "config"       },
    {UPDATE_IMG_KERNEL,        "kernel"       },
    {UPDATE_IMG_PROGRAM,       "program"      },
    {UPDATE_IMG_ACTIVEX,       "activex"      },
    {UPDATE_IMG_LOGO_EN,       "logo_en"      },
    {UPDATE_IMG_LOGO_NON,      "logo_non"     },
    {UPDATE_IMG_SLAVE_UBOOT,   "slave_uboot"  },
    {UPDATE_IMG_SLAVE_KERNEL,  "slave_kernel" },
    {UPDATE_IMG_SLAVE_PROGRAM, "slave_program"},
    {UPDATE_IMG_TVCONFIG,      "tvconfig"     },
};

std::vector<Role> MakeRoles() {
    const UPDATE_FLASH_LAYOUT_S* layout = nullptr;
    if (UPDATE_InitFlashLayout(&layout) != 0 || layout == nullptr) return {};
    std::vector<Role> roles;
    for (const SlotName& s : kSlotNames) {
        // A slot without a device is not part of this board.
        if (layout->astImage[s.slot].pszDevice == nullptr) continue;
        // The position comes from the layout's file index, not from the slot number, so several
        // slots can share one position.
        roles.push_back({s.name, layout->astImage[s.slot].ulFileIndex});
    }
    const uint32_t program = layout->astImage[UPDATE_IMG_PROGRAM].ulFileIndex;
    roles.push_back({"updater", program + UPDATE_PKG_UPDATER_AFTER_PROGRAM});
    roles.push_back({"oem", program + UPDATE_PKG_OEM_AFTER_PROGRAM});
    return roles;
}

}  // namespace

std::string_view SlotRole(uint32_t slot) {
    for (const SlotName& s : kSlotNames)
        if (s.slot == slot) return s.name;
    return {};
}

const std::vector<Role>& Roles() {
    // Built once and kept for the life of the process, an empty list from a failed layout choice
    // included; later calls do not try again.
    static const std::vector<Role> roles = MakeRoles();
    return roles;
}

std::optional<uint32_t> ParsePosition(std::string_view text) {
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a plain decimal number: "12" gives 12, while "0x12" stops at the 'x'
    // and is then tried as a role name. Values are not held against the table size here; that is
    // left to the caller.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    for (const Role& r : Roles())
        if (r.name == text) return r.position;
    return std::nullopt;
}

std::string RolesOf(uint32_t position) {
    std::string out;
    for (const Role& r : Roles()) {
        if (r.position != position) continue;
        if (!out.empty()) out += ',';
        out += r.name;
    }
    return out;
}

}  // namespace pkgtool
