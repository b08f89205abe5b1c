#pragma once
// The process-wide state of an update run, reset at every start of the
// updater and by the tests between runs.

namespace upd {

// Every room's part, each reset where its state lives: the services-stopped
// mark (install), the customisation outcome (custom), the chosen layout
// (flash), the status record, download statistics, version context and
// relaunch words (package), the log handle (platform).  The boot
// environment holds no state; the front end's kept request is not reset, as
// a detached worker may still read it.
void ResetRunState();

}  // namespace upd
