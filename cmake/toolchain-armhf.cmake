# 32-bit ARM with hard float, the device's processor: Debian's cross
# compiler (g++-arm-linux-gnueabihf) and the armhf libraries of Debian's
# multiarch (dpkg --add-architecture armhf; scripts/install-deps.sh sets
# both up).  The libraries live in the host's own tree under
# /usr/lib/arm-linux-gnueabihf, so there is no separate sysroot: with the
# library architecture set, CMake looks in the armhf directories and never
# in the workstation's x86-64 ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes that it passes some aggregates differently since 7.1; every
# object here comes from the one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# pkg-config answers for the armhf packages only (Mini-XML, libcurl).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-arm's user mode; the armhf C library and C++
# runtime of multiarch provide the loader and libraries it looks for.
find_program(UPDATE_QEMU_ARM qemu-arm)
if(UPDATE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_QEMU_ARM})
else()
  message(WARNING "qemu-arm not found (package qemu-user): the ARM tests cannot run here")
endif()
