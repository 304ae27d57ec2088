# Fuzz targets for clang's libFuzzer. They are built only in a build
# configured with -DXB_FUZZ=ON and clang (scripts/fuzz.sh does both); there
# every target is compiled with coverage instrumentation and with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   xb_add_fuzzer(NAME SOURCES file... [LIBS target...] [SEEDS file...])
#
# NAME must end in "_fuzz"; scripts/fuzz.sh finds the targets by that ending.
# SEEDS builds NAME_seeds, a program that writes a seed corpus into the
# directory named as its one argument; scripts/fuzz.sh runs it first.
if(XB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "XB_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(xb_add_fuzzer name)
  if(NOT XB_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT name MATCHES "_fuzz$")
    message(FATAL_ERROR "fuzz target ${name} must end in _fuzz")
  endif()
  add_executable(${name} ${FUZZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(FUZZ_SEEDS)
    add_executable(${name}_seeds ${FUZZ_SEEDS})
    target_link_libraries(${name}_seeds PRIVATE ${FUZZ_LIBS})
  endif()
endfunction()
