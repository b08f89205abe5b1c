#pragma once
// The worker status mutex is initialised through here so that a test can
// make the initialisation fail, which the C library's never does with
// default attributes; production code never changes the function.

#include <pthread.h>

namespace upd {

using MutexInitFn = int (*)(pthread_mutex_t* pstMutex);

// Initialises the mutex with default attributes: 0 or an error number.
[[nodiscard]] int PLAT_MutexInit(pthread_mutex_t* pstMutex);

// For tests only: installs fn (nullptr restores the real initialisation)
// and returns the previous function.
MutexInitFn PLAT_SetMutexInitForTest(MutexInitFn fn);

}  // namespace upd
