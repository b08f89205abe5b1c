# Every target of ours links this: warnings are errors.
add_library(update_warnings INTERFACE)
target_compile_options(update_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wshadow -Wnon-virtual-dtor
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wsuggest-override>)
