#pragma once
// The components that the updater writes, keyed by their image-type bit:
// where the package carries each (its sub-image's layout slot), where it is
// written, and so which partition row gives its size.

#include <cstdint>

#include "flash/flash_layout.h"
#include "package/image_types.h"

struct UPDATE_COMPONENT_S {
    uint16_t usBit;
    const char* pszImage;          // its name in reports
    UPDATE_IMG_SLOT_E entrySlot;   // where its sub-image is found
    UPDATE_IMG_SLOT_E deviceSlot;  // where it is written
};

// In the order the installation writes them.
// clang-format off
inline constexpr UPDATE_COMPONENT_S UPDATE_COMPONENTS[] = {
    {UPDATE_TYPE_KERNEL,   "uImage",   UPDATE_IMG_KERNEL,   UPDATE_IMG_KERNEL },
    {UPDATE_TYPE_PROGRAM,  "program",  UPDATE_IMG_PROGRAM,  UPDATE_IMG_PROGRAM},
    {UPDATE_TYPE_TVCONFIG, "tvconfig", UPDATE_IMG_TVCONFIG, UPDATE_IMG_PROGRAM},
    {UPDATE_TYPE_ACTIVEX,  "activex",  UPDATE_IMG_ACTIVEX,  UPDATE_IMG_ACTIVEX},
    {UPDATE_TYPE_UBOOT,    "u-boot",   UPDATE_IMG_UBOOT,    UPDATE_IMG_UBOOT  },
    {UPDATE_TYPE_CONFIG,   "config",   UPDATE_IMG_CONFIG,   UPDATE_IMG_CONFIG },
};

// The slave processor's images: the installation passes do not write them,
// only the single-component update does.
inline constexpr UPDATE_COMPONENT_S UPDATE_SLAVE_COMPONENTS[] = {
    {UPDATE_TYPE_SLAVE_UBOOT,   "slaveuboot",   UPDATE_IMG_SLAVE_UBOOT,   UPDATE_IMG_SLAVE_UBOOT  },
    {UPDATE_TYPE_SLAVE_KERNEL,  "slavekernel",  UPDATE_IMG_SLAVE_KERNEL,  UPDATE_IMG_SLAVE_KERNEL },
    {UPDATE_TYPE_SLAVE_PROGRAM, "slaveprogram", UPDATE_IMG_SLAVE_PROGRAM, UPDATE_IMG_SLAVE_PROGRAM},
};
// clang-format on

// The partition row that gives a component's size: its sub-image slot's.
[[nodiscard]] constexpr uint32_t UPDATE_ComponentPartRow(const UPDATE_COMPONENT_S& stComponent) {
    return UPDATE_SLOT_PART_ROW[stComponent.entrySlot];
}

// The component of this bit (of either table), or nullptr.
[[nodiscard]] constexpr const UPDATE_COMPONENT_S* UPDATE_FindComponent(uint16_t usBit) {
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS) {
        if (row.usBit == usBit) return &row;
    }
    for (const UPDATE_COMPONENT_S& row : UPDATE_SLAVE_COMPONENTS) {
        if (row.usBit == usBit) return &row;
    }
    return nullptr;
}
