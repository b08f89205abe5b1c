#pragma once
// The plan of an installation: which passes run, in which order, and what
// each of them does.  Pure: it reads the request, the board's layout and
// whether the package carries an updater, and acts on nothing; the passes
// act on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "flash/flash_layout.h"
#include "package/image_types.h"
#include "package/update_request.h"

namespace upd {

struct InstallPass {
    uint32_t ulUpdateType;     // the image-type bits it installs, with the request's handover bit
    const char* pszImageName;  // "All.bin" or a name of UPDATE_IMAGE_NAMES
    bool bHandOver;            // the updater the package carries installs it
    bool bCheckCrc;            // it tests the package checksum first (the request is not forced)
};

struct InstallPlan {
    // The "all" pass first when the request covers the set, then one pass
    // for each other requested bit, in bit order.
    std::array<InstallPass, 1 + UPDATE_IMAGE_NAME_COUNT> astPass{};
    size_t ulCount = 0;
    uint32_t ulPassBits = 0;     // every bit the passes carry, with the request's handover bit
    uint32_t ulOwnPassBits = 0;  // the requested bits that make a pass of their own

    [[nodiscard]] std::span<const InstallPass> Passes() const { return {astPass.data(), ulCount}; }
};

// True when the request asks for the "all" set exactly as the board has it:
// each of its bits requested where the board supports it, and only there.
[[nodiscard]] bool CoversAll(uint16_t usUpdateType, uint32_t ulSupportType);

// The passes of stPara (UpdateType and ForceFlag are read) on a board with
// that layout, for a package that carries an updater of its own or not.
[[nodiscard]] InstallPlan PlanInstall(const UPDATE_PARA_S& stPara,
                                      const UPDATE_FLASH_LAYOUT_S& layout, bool bCarriesUpdater);

}  // namespace upd
