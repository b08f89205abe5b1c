#pragma once
// Sleeps of the updater (reboot delays, retry pauses, the watch loop) go
// through here so that unit tests can replace them; production code never
// changes the function.

namespace upd {

using SleepFn = void (*)(unsigned seconds);

void PLAT_Sleep(unsigned seconds);

// For tests only: installs fn (nullptr restores the real sleep) and returns
// the previous function.
SleepFn PLAT_SetSleepForTest(SleepFn fn);

// A pause of milliseconds, too short for a test to replace.
void PLAT_SleepMs(unsigned milliseconds);

}  // namespace upd
