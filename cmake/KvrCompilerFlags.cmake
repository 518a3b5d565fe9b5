# Warning, hardening and sanitizer flags shared by every target of the project.

# Hardening for every build type: position-independent executables, full
# RELRO with immediate binding, stack protector and stack-clash probes,
# control-flow protection, and FORTIFY where the compiler optimises (it needs
# optimisation, and the sanitizers and the fuzzer bring their own checks).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
if(NOT KVR_SANITIZE AND NOT KVR_BUILD_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro,-z,now)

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
