#include "update_driver.h"

#include <cstdio>
#include <memory>
#include <new>

#include "device_reports.h"
#include "update_args.h"
#include "update_log.h"
#include "update_request.h"
#include "usage.h"

namespace {

constexpr const char* kLogModule = "update";

// Unrecognised words or a failed count check: the package's own updater
// would take the request over.
int RunEarlyRelaunch(UPDATE_PARA_S* /*pstPara*/, const char* /*pszUpdatePara*/) {
    UPDATE_REPORT("Relaunch by the package's updater is not available in this build.\n");
    return -1;
}

int RunBootCmdFixup(uint16_t /*usMapType*/) {
    UPDATE_REPORT("Slave boot command fix-up is not available in this build.\n");
    return -1;
}

void ShowInformation(const UPDATE_PARA_S& stPara) {
    switch (stPara.InfoType) {
        case UPDATE_INFO_INNER:
            UPDATE_ShowVersion(UPDATE_INFO_INNER);
            break;
        case UPDATE_INFO_VERSION:
            UPDATE_ShowVersion(UPDATE_INFO_VERSION);
            break;
        case UPDATE_INFO_USAGE:
            UPDATE_PrintUsage();
            break;
        default:
            break;
    }
}

// Relocation, single instance, log, server check, installation and the
// final steps.
int RunInstallation(int /*argc*/, char* /*argv*/[], UPDATE_PARA_S* /*pstPara*/) {
    UPDATE_REPORT("Firmware installation is not available in this build.\n");
    return -1;
}

}  // namespace

int UPDATE_RunDriver(int argc, char* argv[]) {
    const std::unique_ptr<UPDATE_PARA_S> pstPara(new (std::nothrow) UPDATE_PARA_S{});
    if (!pstPara) {
        UPDATE_Reboot();
        return -1;
    }
    if (UPDATE_ParseArgs(argc, argv, pstPara.get(), szUpdatePara, sizeof szUpdatePara) != 0) {
        return RunEarlyRelaunch(pstPara.get(), szUpdatePara);
    }
    if (pstPara->FixFlag == 1) return RunBootCmdFixup(pstPara->FixMapType);
    if (pstPara->UpdateType == 0) {
        ShowInformation(*pstPara);
        (void)std::fflush(stdout);  // the exit status does not depend on the console
        return 0;
    }
    return RunInstallation(argc, argv, pstPara.get());
}
