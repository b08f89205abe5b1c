# UPDATE_SANITIZE: empty, "address,undefined" or "thread".
set(UPDATE_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(UPDATE_SANITIZE)
  add_compile_options(-fsanitize=${UPDATE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${UPDATE_SANITIZE})
  # The simulator preloads its flash library into every device process; a
  # statically linked runtime does not insist on coming first.
  if(UPDATE_SANITIZE MATCHES "address")
    add_link_options(-static-libasan)
  elseif(UPDATE_SANITIZE MATCHES "thread")
    add_link_options(-static-libtsan)
  endif()
endif()
