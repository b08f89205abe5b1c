// The board an executable is built for.  This file is compiled once per
// executable with UPDATE_LAYOUT_ID, so that one flash library serves the
// updater of every board; nothing probes the device for it.
#include "flash/flash_layout.h"

#ifndef UPDATE_LAYOUT_ID
#error "UPDATE_LAYOUT_ID must name the board layout of the executable"
#endif

int UPDATE_InitFlashLayout(const UPDATE_FLASH_LAYOUT_S** ppstLayout) {
    return UPDATE_SelectFlashLayout(UPDATE_LAYOUT_ID, ppstLayout);
}
