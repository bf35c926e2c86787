# Compiler flags shared by every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Log lines name the source file: keep it relative to the tree, not the machine.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# LLVM's linker (Debian's lld, installed with the toolchain) links the large
# sanitized test executables several times faster than the default one.
find_program(VASKORO_LLD ld.lld)
if(VASKORO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The sanitized builds carry line tables only (-g1): a sanitizer's report
# names file and line from them, and full debug information would double the
# objects and the link for nothing a report uses. Test, fuzz-replay and
# benchmark code in these builds is compiled without optimisation
# (VASKORO_TEST_CODE_FLAGS): it is thin glue over the library, whose speed does
# not matter, and it compiles two to three times faster; the library itself
# keeps -O1. The glue also goes without UndefinedBehaviorSanitizer's checks,
# which made a third of its compile time: the library, the client and the
# server keep them, AddressSanitizer still watches every access the glue
# makes, and the sanitizer canary proves both are on.
set(VASKORO_TEST_CODE_FLAGS "")
if(VASKORO_SANITIZE)
  set(VASKORO_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VASKORO_SAN_FLAGS} -O1 -g1)
  add_link_options(${VASKORO_SAN_FLAGS})
  set(VASKORO_TEST_CODE_FLAGS -O0 -fno-sanitize=undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer: it is a build
# of its own, run on the suites that start threads (`make tsan`).
if(VASKORO_TSAN)
  if(VASKORO_SANITIZE)
    message(FATAL_ERROR "VASKORO_TSAN and VASKORO_SANITIZE are separate builds")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
  set(VASKORO_TEST_CODE_FLAGS -O0)
endif()

if(VASKORO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VASKORO_FUZZ needs clang (CXX=clang++)")
  endif()
  # undefined behaviour stops the run like a crash, so it is kept as an artifact
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
