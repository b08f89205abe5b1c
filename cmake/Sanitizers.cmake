# UPDATE_SANITIZE: empty, "address,undefined" or "thread"; the fuzzing build
# adds "fuzzer-no-link" for the coverage that guides the fuzzer.  The flags travel
# on update_warnings, so that a target can opt out (the simulator's preload
# library is loaded into programs that carry no sanitizer runtime).
set(UPDATE_SANITIZE "" CACHE STRING "Sanitizers to build with")
add_library(update_sanitizers INTERFACE)
if(UPDATE_SANITIZE)
  target_compile_options(update_sanitizers INTERFACE
    -fsanitize=${UPDATE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(update_sanitizers INTERFACE -fsanitize=${UPDATE_SANITIZE})
  # A statically linked runtime does not insist on coming before the
  # simulator's preloaded library.  Clang links its runtimes statically
  # unless told otherwise.
  string(REPLACE "," ";" sanitizer_list "${UPDATE_SANITIZE}")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  elseif("address" IN_LIST sanitizer_list)
    target_link_options(update_sanitizers INTERFACE -static-libasan)
  elseif("thread" IN_LIST sanitizer_list)
    target_link_options(update_sanitizers INTERFACE -static-libtsan)
  endif()
endif()
