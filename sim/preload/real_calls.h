#pragma once
// The C library's own definitions of the functions this library interposes,
// found with dlsym(RTLD_NEXT).  The library's own work always goes through
// these, never through the interposed names.

#include <dlfcn.h>

#include <cerrno>
#include <type_traits>

namespace devsim {

// Looks the symbol up once.  A lookup that re-enters itself on the same
// thread (dlsym may allocate, and an allocator may call back into us)
// yields nullptr.
void* ResolveNext(void** slot, const char* name);

template <typename R>
R FailResult() {
    errno = ENOSYS;
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (!std::is_void_v<R>) {
        return static_cast<R>(-1);
    }
}

// Stands in for a definition that could not be looked up: fails with ENOSYS
// instead of recursing or calling through a null pointer.
template <typename F>
struct Unresolved;
template <typename R, typename... A>
struct Unresolved<R(A...)> {
    static R Call(A...) { return FailResult<R>(); }
};
template <typename R, typename... A>
struct Unresolved<R(A...) noexcept> {
    static R Call(A...) noexcept { return FailResult<R>(); }
};
template <typename R, typename... A>
struct Unresolved<R(A..., ...)> {
    static R Call(A..., ...) { return FailResult<R>(); }
};
template <typename R, typename... A>
struct Unresolved<R(A..., ...) noexcept> {
    static R Call(A..., ...) noexcept { return FailResult<R>(); }
};

template <typename F>
[[nodiscard]] F* Next(F** slot, const char* name) {
    void* p = __atomic_load_n(reinterpret_cast<void**>(slot), __ATOMIC_ACQUIRE);
    if (p == nullptr) p = ResolveNext(reinterpret_cast<void**>(slot), name);
    return p != nullptr ? reinterpret_cast<F*>(p) : &Unresolved<F>::Call;
}

}  // namespace devsim

// REAL(open) is the next definition of open, typed like its declaration.
#define REAL(fn)                                                                    \
    ([]() {                                                                         \
        static std::remove_pointer_t<decltype(&::fn)>* slot_;                       \
        return ::devsim::Next<std::remove_pointer_t<decltype(&::fn)>>(&slot_, #fn); \
    }())
