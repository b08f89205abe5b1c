#pragma once
// The image types of an update request: their flag bits in UpdateType and,
// in one table, everything else that is keyed by them.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint16_t UPDATE_TYPE_KERNEL = 0x0001;
constexpr uint16_t UPDATE_TYPE_PROGRAM = 0x0002;
constexpr uint16_t UPDATE_TYPE_UBOOT = 0x0004;
constexpr uint16_t UPDATE_TYPE_CONFIG = 0x0008;
constexpr uint16_t UPDATE_TYPE_BOOTLOGO = 0x0010;
constexpr uint16_t UPDATE_TYPE_ACTIVEX = 0x0020;
constexpr uint16_t UPDATE_TYPE_HANDOVER = 0x0040;
constexpr uint16_t UPDATE_TYPE_OEM = 0x0080;
constexpr uint16_t UPDATE_TYPE_SLAVE_UBOOT = 0x0100;
constexpr uint16_t UPDATE_TYPE_SLAVE_KERNEL = 0x0200;
constexpr uint16_t UPDATE_TYPE_SLAVE_PROGRAM = 0x0400;
constexpr uint16_t UPDATE_TYPE_TVCONFIG = 0x0800;
constexpr uint16_t UPDATE_TYPE_ALL = 0x00A3;

struct UPDATE_IMAGE_TYPE_S {
    uint16_t usFlag;
    std::array<std::string_view, 3> aszWords;  // FILE words of the command line that add it
    std::string_view szHandOn;  // FILE word for a relaunched updater; empty: not handed on
    const char* pszPass;        // installation pass, by bit; nullptr for "all"
    const char* pszReport;      // "update %s success!"; nullptr: no report of its own
    int iUsageRow;              // place among the usage text's FILE lines; 0: none
    const char* pszUsage;       // that line
    bool bUsageIfSupported;     // the line shows only where the layout supports the type
};

// One row per flag bit, in bit order, then "all".
// clang-format off
inline constexpr UPDATE_IMAGE_TYPE_S UPDATE_IMAGE_TYPES[] = {
    {UPDATE_TYPE_KERNEL,        {"uImage"},                          "uImage",       "uImage.bin",       "uImage",        2, "        uImage          update uImage  of device",                     false},
    {UPDATE_TYPE_PROGRAM,       {"program", "program.img"},          "program",      "Program.bin",      "program",       3, "        program         update program of device",                     false},
    {UPDATE_TYPE_UBOOT,         {"u-boot", "u-boot.bin", "uboot"},   "uboot",        "Uboot.bin",        "uboot",         5, "        u-boot          update u-boot  of device",                     false},
    {UPDATE_TYPE_CONFIG,        {"config", "config.img"},            "config",       "Config.bin",       "config",        4, "        config          update config of device",                      false},
    {UPDATE_TYPE_BOOTLOGO,      {},                                  "",             "Bootlog.bin",      "bootlogo",      0, nullptr,                                                            false},
    {UPDATE_TYPE_ACTIVEX,       {"activex", "activex.img"},          "activex",      "Activex.bin",      "activex",       6, "        activex         update activex and logo of device",            false},
    {UPDATE_TYPE_HANDOVER,      {},                                  "",             "Update.bin",       nullptr,         0, nullptr,                                                            false},
    {UPDATE_TYPE_OEM,           {},                                  "",             "Oem.bin",          "oem",           0, nullptr,                                                            false},
    {UPDATE_TYPE_SLAVE_UBOOT,   {"slaveuboot"},                      "slaveuboot",   "SlaveUboot.bin",   "slave_uboot",   7, "        slaveuboot      update slave uboot of device",                 true },
    {UPDATE_TYPE_SLAVE_KERNEL,  {"slavekernel"},                     "slavekernel",  "SlaveKernel.bin",  "slave_kernel",  8, "        slavekernel     update slave kernel of device",                true },
    {UPDATE_TYPE_SLAVE_PROGRAM, {"slaveprogram"},                    "slaveprogram", "SlaveProgram.bin", "slave_program", 9, "        slaveprogram    update slave program of device",               true },
    {UPDATE_TYPE_TVCONFIG,      {"tvconfig", "tvconfig.img"},        "",             "TvConfig.bin",     nullptr,         0, nullptr,                                                            false},
    {UPDATE_TYPE_ALL,           {"all"},                             "all",          nullptr,            nullptr,         1, "        all             update uImage, program and webctrl of device", false},
};
// clang-format on

// The row for exactly this flag value, or nullptr.
[[nodiscard]] constexpr const UPDATE_IMAGE_TYPE_S* UPDATE_FindImageType(uint16_t usFlag) {
    for (const UPDATE_IMAGE_TYPE_S& row : UPDATE_IMAGE_TYPES) {
        if (row.usFlag == usFlag) return &row;
    }
    return nullptr;
}

// The row with this FILE word of the command line (case-sensitive), or nullptr.
[[nodiscard]] constexpr const UPDATE_IMAGE_TYPE_S* UPDATE_FindImageWord(std::string_view word) {
    if (word.empty()) return nullptr;
    for (const UPDATE_IMAGE_TYPE_S& row : UPDATE_IMAGE_TYPES) {
        for (const std::string_view w : row.aszWords) {
            if (w == word) return &row;
        }
    }
    return nullptr;
}

// Names of the installation passes, indexed by the bit number of the flags.
constexpr size_t UPDATE_IMAGE_NAME_COUNT = 12;
inline constexpr std::array<const char*, UPDATE_IMAGE_NAME_COUNT> UPDATE_IMAGE_NAMES = [] {
    std::array<const char*, UPDATE_IMAGE_NAME_COUNT> names{};
    for (const UPDATE_IMAGE_TYPE_S& row : UPDATE_IMAGE_TYPES) {
        if (std::has_single_bit(row.usFlag)) names[std::countr_zero(row.usFlag)] = row.pszPass;
    }
    return names;
}();
static_assert(UPDATE_IMAGE_NAMES[0] != nullptr && UPDATE_IMAGE_NAMES[11] != nullptr);
