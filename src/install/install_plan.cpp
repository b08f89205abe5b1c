/*
 * Turns a request into an ordered list of passes, taking the "all" set out first so that its bits
 * are not installed a second time one by one.
 */
#include "install/install_plan.h"

namespace upd {

// XOR leaves the bits where request and board differ: 0x00A3 on a board with 0x0023 leaves 0x0080,
// so the set is not covered.
bool CoversAll(uint16_t usUpdateType, uint32_t ulSupportType) {
    return ((ulSupportType ^ usUpdateType) & UPDATE_TYPE_ALL) == 0;
}

InstallPlan PlanInstall(const UPDATE_PARA_S& stPara, const UPDATE_FLASH_LAYOUT_S& layout,
                        bool bCarriesUpdater) {
    const uint32_t ulHandOverBit = stPara.UpdateType & uint32_t{UPDATE_TYPE_HANDOVER};
    const bool bHandOver = ulHandOverBit != 0 && bCarriesUpdater;
    const bool bCheckCrc = stPara.ForceFlag != 1;
    InstallPlan plan;
    const auto add = [&](uint32_t ulBits, const char* pszName) {
        plan.astPass[plan.ulCount++] = {ulBits | ulHandOverBit, pszName, bHandOver, bCheckCrc};
    };

    uint32_t ulRest = stPara.UpdateType & ~uint32_t{UPDATE_TYPE_HANDOVER};
    uint32_t ulAllBits = 0;
    if (CoversAll(stPara.UpdateType, layout.ulSupportType)) {
        // With 0x00A7 on a board supporting 0x00A3, this leaves 0x0004 for a pass of its own.
        ulRest &= ~uint32_t{UPDATE_TYPE_ALL};
        // The set as the board has it: a bit it lacks is never written.
        ulAllBits = UPDATE_TYPE_ALL & layout.ulSupportType;
        add(ulAllBits, "All.bin");
    }
    for (uint32_t i = 0; i < UPDATE_IMAGE_NAME_COUNT; ++i) {
        if ((ulRest & (1U << i)) != 0) add(1U << i, UPDATE_IMAGE_NAMES[i]);
    }
    plan.ulPassBits = ulAllBits | ulRest | ulHandOverBit;
    plan.ulOwnPassBits = ulRest;
    return plan;
}

}  // namespace upd
