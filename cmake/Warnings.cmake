# Warnings are errors on every target of ours.  update_warnings also carries
# the sanitizers of the build; update_warnings_plain does not.
add_library(update_warnings_plain INTERFACE)
target_compile_options(update_warnings_plain INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wshadow -Wnon-virtual-dtor
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wsuggest-override>)
add_library(update_warnings INTERFACE)
target_link_libraries(update_warnings INTERFACE update_warnings_plain update_sanitizers)
