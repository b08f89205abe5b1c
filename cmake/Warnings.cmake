# The warnings of every target of ours.  They are errors only where
# UPDATE_WARNINGS_AS_ERRORS is on: the presets and CI turn it on, a
# distribution build with another compiler leaves it off.  update_warnings
# also carries the sanitizers of the build; update_warnings_plain does not.
option(UPDATE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_library(update_warnings_plain INTERFACE)
target_compile_options(update_warnings_plain INTERFACE
  -Wall -Wextra -Wformat=2 -Wshadow -Wnon-virtual-dtor
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wsuggest-override>)
if(UPDATE_WARNINGS_AS_ERRORS)
  target_compile_options(update_warnings_plain INTERFACE -Werror)
endif()
add_library(update_warnings INTERFACE)
target_link_libraries(update_warnings INTERFACE update_warnings_plain update_sanitizers)
