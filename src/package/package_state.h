#pragma once
// The package room's part of the run state.

namespace upd {

// Clears the worker status record with its marks (worker ended, carried
// updater running, watch gave up), the download statistics, the version
// context and the relaunch words szUpdatePara.
void ResetPackageState();

}  // namespace upd
