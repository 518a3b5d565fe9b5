# Warning and sanitizer flags shared by every target of the project.
set(KVR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(KVR_SANITIZE)
  add_compile_options(${KVR_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

function(kvr_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
  if(KVR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
