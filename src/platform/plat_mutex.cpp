/*
 * Routes mutex initialisation through one atomic function pointer that is never null: it starts at
 * the real initialiser, and a null replacement becomes that again.
 */
#include "platform/plat_mutex.h"

#include <atomic>

namespace upd {
namespace {

int RealMutexInit(pthread_mutex_t* pstMutex) {
    return pthread_mutex_init(pstMutex, nullptr);
}

std::atomic<MutexInitFn> g_mutexInit{&RealMutexInit};

}  // namespace

int PLAT_MutexInit(pthread_mutex_t* pstMutex) {
    return g_mutexInit.load()(pstMutex);
}

MutexInitFn PLAT_SetMutexInitForTest(MutexInitFn fn) {
    return g_mutexInit.exchange(fn ? fn : &RealMutexInit);
}

}  // namespace upd
