/*
 * Picks what the process runs: the run state is reset and the flash layout chosen first, since the
 * parser masks image types with that layout, then the first argument leads to a named applet or to
 * the update driver.
 */
#include "front/update_entry.h"

#include <string_view>

#include "flash/flash_applets.h"
#include "flash/flash_layout.h"
#include "front/update_driver.h"
#include "front/usage.h"
#include "install/run_state.h"

namespace {

struct Applet {
    std::string_view szName;
    UPDATE_APPLET_FN pfnEntry;
};

// Searched in this order.
constexpr Applet kApplets[] = {
    {"update",         &UPDATE_Main             },
    {"flashcp",        &UPDATE_FlashcpMain      },
    {"flash_eraseall", &UPDATE_FlashEraseallMain},
};

}  // namespace

UPDATE_APPLET_FN UPDATE_FindApplet(const char* pszName) {
    for (const Applet& applet : kApplets) {
        if (applet.szName == pszName) return applet.pfnEntry;
    }
    return nullptr;
}

int UPDATE_Main(int argc, char* argv[]) {
    upd::ResetRunState();
    if (UPDATE_InitFlashLayout(&g_pstFlashLayout) != 0) return -1;
    if (argc <= 1) {
        UPDATE_PrintUsage();
        return -1;
    }
    if (argv[1][0] != '-') {
        const UPDATE_APPLET_FN pfnApplet = UPDATE_FindApplet(argv[1]);
        // The name "update" leads back into UPDATE_Main with one argument less, so the nesting
        // ends. A name that is not in the table falls through to the driver.
        if (pfnApplet != nullptr) return pfnApplet(argc - 1, argv + 1);
    }
    return UPDATE_RunDriver(argc, argv);
}
