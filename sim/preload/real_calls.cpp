/*
 * Finds the next definition of a symbol and caches only a successful lookup in the caller's slot,
 * so a failed one is retried.
 */
#include "real_calls.h"

#include <cerrno>

namespace devsim {

namespace {
__attribute__((tls_model("initial-exec"))) thread_local bool t_resolving = false;
}  // namespace

void* ResolveNext(void** slot, const char* name) {
    if (t_resolving) return nullptr;
    t_resolving = true;
    void* p = dlsym(RTLD_NEXT, name);
    t_resolving = false;
    if (p != nullptr) __atomic_store_n(slot, p, __ATOMIC_RELEASE);
    return p;
}

}  // namespace devsim
