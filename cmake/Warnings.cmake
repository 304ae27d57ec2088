# One named list of warnings, applied to every target of the project.
add_library(xb_warnings INTERFACE)
target_compile_options(xb_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow -Wpointer-arith -Wformat=2 -Wcast-qual>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
# clang checks the lock discipline that cmd/xb_prometheus/thread_annotations.h
# writes down (scripts/test.sh builds the application's library with clang
# for it); g++ has no such analysis.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(xb_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()
if(XB_WERROR)
  target_compile_options(xb_warnings INTERFACE -Werror)
  # g++ 12 reports -Wrestrict and -Wmaybe-uninitialized inside libstdc++'s
  # string code at -O2 and above where no fault exists; optimised builds keep
  # them as warnings only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(xb_warnings INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo>:-Wno-error=restrict -Wno-error=maybe-uninitialized>)
  endif()
endif()
